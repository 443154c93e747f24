// The exit hook. It sets the process-wide SHUTTING_DOWN flag, so it has an
// executable of its own.
#include "commands/storage.hpp"
#include "security/storage/database.hpp"
#include "security/storage/early_key.hpp"
#include "lib.hpp"
#include "platform/log.hpp"
#include "security/signing_permit.hpp"
#include "security/vault/session.hpp"
#include "support/fake_app.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qarn_wallet_lib;
namespace session = security::vault::session;
namespace permits = security::signing_permit;

// Every byte is b, so key_of(7) and key_of(9) are different keys and neither is all zero.
session::Key32 key_of(std::uint8_t b) {
    std::array<std::uint8_t, 32> bytes;
    bytes.fill(b);
    return session::Key32(std::span<const std::uint8_t, 32>(bytes));
}

// The whole sequence lives in one test because its order matters: the key, the permit and the
// early key must exist before the exit event, and after it a session key can no longer be stored
// in this process.
TEST(ExitHookTest, OnlyTheExitEventCleansUpAndThenNoKeyCanBeStored) {
    qarn_test::FakeApp app;
    app.states().manage<security::storage::database::DbState>();  // never opened: step 1 finds nothing
    session::store_session_key(key_of(7));
    auto now = permits::permit_now(app.clock());
    auto snap = permits::PERMIT_REGISTRY.snapshot("wallet-1");
    auto grant = permits::PERMIT_REGISTRY.issue_permit(permits::PermitKind::Send, "wallet-1", "ethereum", 1, snap, now);
    ASSERT_TRUE(std::holds_alternative<permits::PermitGrant>(grant));

    // The remainder runs from 0 to Exit - 1, so the loop repeats the events numbered below Exit
    // and never sends Exit itself. This relies on Exit not being zero; an event numbered above it
    // would not be reached.
    for (int i = 0; i < 100; ++i) on_run_event(app, static_cast<RunEvent>(i % static_cast<int>(RunEvent::Exit)));
    EXPECT_TRUE(session::vault_is_unlocked());
    EXPECT_EQ(permits::PERMIT_REGISTRY.permits().size(), 1u);

    // A database key derived ahead at start that the page never took.
    auto& early = security::storage::early_key::early_db_key();
    // The first callback returns the stored record and the second a 32-byte key, ignoring its
    // inputs. The holds_key() check that follows needs run() to have stored the result by the time
    // it returns.
    early.run(
        [] {
            return commands::errors::Result<std::optional<util::SecretString>, commands::errors::SecureKeyError>(
                std::optional(util::SecretString(
                    std::string(R"({"passphrase":"p","salt":"00112233445566778899aabbccddeeff"})"))));
        },
        [](const util::SecretString&, std::span<const std::uint8_t>) {
            return commands::errors::Result<util::SecretBytes, commands::errors::StorageError>(util::SecretBytes(32));
        });
    ASSERT_TRUE(early.holds_key());

    std::vector<std::string> lines;
    // Installed only around the exit event, so the comparison below sees nothing logged by the
    // earlier steps. One line is expected: dropping the keys and skipping the unopened database
    // add none.
    log::set_test_sink([&](auto, auto, std::string_view m) { lines.emplace_back(m); });
    on_run_event(app, RunEvent::Exit);
    log::set_test_sink({});
    EXPECT_FALSE(session::vault_is_unlocked());
    EXPECT_TRUE(session::shutting_down());
    EXPECT_TRUE(permits::PERMIT_REGISTRY.permits().empty());
    EXPECT_FALSE(early.holds_key());
    EXPECT_EQ(lines, std::vector<std::string>{"[signing] every permit revoked"});

    // An unlock finishing after the hook leaves nothing behind.
    session::store_session_key(key_of(9));
    EXPECT_FALSE(session::vault_is_unlocked());
}

TEST(ExitHookTest, SecondInstancePayloadIsCompactWithEscapes) {
    // The last argument is C:\x with one backslash, which JSON doubles; forward slashes stay
    // unescaped.
    EXPECT_EQ(second_instance_payload({"/opt/qarn/qarn-wallet", "wc:a@2?symKey=1", "C:\\x"}, "/home/u").dump(),
              R"({"args":["/opt/qarn/qarn-wallet","wc:a@2?symKey=1","C:\\x"],"cwd":"/home/u"})");
}

}  // namespace
