#include "commands/backup.hpp"
#include "commands/vault.hpp"
#include "vault_support.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace qarn_vault_test;
namespace backup = qarn_wallet_lib::commands::backup;
using qarn_wallet_lib::commands::Outcome;

const std::string PHRASE = "legal winner thank year wave sausage worth useful legal winner thank yellow";

std::string dump(const Outcome& o) { return (o.is_ok() ? "ok " : "err ") + o.value().dump(); }

class BackupTest : public VaultFixture {
protected:
    void SetUp() override {
        VaultFixture::SetUp();
        ASSERT_TRUE(
            qarn_wallet_lib::commands::vault::vault_create(app, SecretString(std::string("123456")), {}).is_ok());
        ASSERT_EQ(store("wallet-1", PHRASE), "ok null");
        (void)qarn_wallet_lib::commands::vault::vault_lock(app);
    }
    std::string store(const std::string& wallet, const std::string& phrase) {
        return dump(backup::backup_store_mnemonic(app, wallet, SecretString(phrase)));
    }
    std::string reveal(const std::string& wallet, const std::string& pin) {
        return dump(backup::backup_reveal_mnemonic(app, wallet, SecretString(pin)));
    }
};

TEST_F(BackupTest, StoreRefusals) {
    EXPECT_EQ(store("wallet-1", PHRASE), R"(err {"kind":"vault_locked"})");
    ASSERT_TRUE(qarn_wallet_lib::commands::vault::vault_unlock(app, SecretString(std::string("123456"))).is_ok());
    EXPECT_EQ(store("wallet-1", "other words"), R"(err {"kind":"already_exists"})");
    EXPECT_EQ(store("Wallet-1", PHRASE), R"(err {"kind":"not_allowed"})");
}

TEST_F(BackupTest, RevealAfterThePinAndAConfirmation) {
    app.fake_dialogs.script_confirm(true);
    EXPECT_EQ(reveal("wallet-1", "123456"), "ok \"" + PHRASE + "\"");
    EXPECT_TRUE(logged("[backup] recovery phrase revealed for wallet-1"));
    EXPECT_TRUE(session::vault_is_unlocked());
    const auto shown = app.fake_dialogs.shown_confirms();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Show recovery phrase");
    EXPECT_EQ(shown[0].confirm_label, "Show phrase");
    EXPECT_EQ(shown[0].body.size(), 172u);

    app.fake_dialogs.script_confirm(true);
    EXPECT_EQ(reveal("wallet-5", "123456"), R"(err {"kind":"storage","message":"NotFound"})");
}

TEST_F(BackupTest, RefusalsBeforeThePinCostNoAttempt) {
    EXPECT_EQ(reveal("wallet-1", "000000"), R"(err {"kind":"wrong_pin","attempts_left":4})");
    EXPECT_TRUE(app.fake_dialogs.shown_confirms().empty());
    EXPECT_EQ(reveal("wallet-abc", "000000"), R"(err {"kind":"storage","message":"NotFound"})");
    EXPECT_EQ(reveal("wallet-1", "00000"), R"(err {"kind":"invalid_pin"})");

    ASSERT_TRUE(cd::take_native_dialog());
    EXPECT_EQ(reveal("wallet-1", "000000"), R"(err {"kind":"dialog_open"})");
    EXPECT_TRUE(logged("[backup] reveal refused before the PIN: another native dialog is on screen"));
    cd::give_back_native_dialog();

    app.fake_dialogs.script_confirm(false);
    EXPECT_EQ(reveal("wallet-1", "123456"), R"(err {"kind":"declined"})");
    EXPECT_TRUE(session::vault_is_unlocked()) << "the right PIN unlocked the vault";
    EXPECT_EQ(reveal("wallet-1", "000000"), R"(err {"kind":"cooling_down","retry_in_ms":30000})");
    app.fake_clock.advance(std::chrono::seconds(30));
    EXPECT_EQ(reveal("wallet-1", "000000"), R"(err {"kind":"wrong_pin","attempts_left":4})")
        << "the refusals in between counted nothing";
}

TEST_F(BackupTest, OneRevealAtATime) {
    std::string first;
    std::thread waiting([&] { first = reveal("wallet-1", "123456"); });  // no scripted answer: stays open
    ASSERT_TRUE(qarn_test::wait_until([&] { return app.fake_dialogs.shown_confirms().size() == 1; }));
    EXPECT_EQ(reveal("wallet-1", "123456"), R"(err {"kind":"dialog_open"})");
    app.fake_clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(app.fake_dialogs.answer_pending(true));
    waiting.join();
    EXPECT_EQ(first, "ok \"" + PHRASE + "\"");
}

}  // namespace
