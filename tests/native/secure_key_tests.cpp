/*
 * Drives the secure-key commands and checks two things for each step: the answer a caller receives
 * and what is left in the store, the log or the permit registry. The policy tests call pure
 * classification functions with tables and need no fixture. The others run on the app, backend and
 * log helpers of VaultFixture, and their steps build on each other, so a stored value or a created
 * vault is often the precondition of the next line.
 */
#include "commands/secure_key.hpp"
#include "security/storage/early_key.hpp"
#include "commands/vault.hpp"
#include "security/signing_permit.hpp"
#include "security/vault/accounts.hpp"
#include "security/vault/sealed.hpp"
#include "vault_support.hpp"

#include <gtest/gtest.h>

#include <future>

namespace {

using namespace qarn_vault_test;
namespace sk = qarn_wallet_lib::commands::secure_key;
namespace acc = qarn_wallet_lib::security::vault::accounts;
namespace sealed = qarn_wallet_lib::security::vault::sealed;
using qarn_wallet_lib::commands::Outcome;

// Eleven times "abandon" and a closing "about" is the well-known BIP-39 phrase for all-zero
// entropy, so word list and checksum both hold. It serves as the forbidden value for page accounts
// and as a valid seed.
const std::string PHRASE12 =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// Joins the success flag and the JSON payload so that one string comparison checks both. An empty
// success prints as "ok null", and a string keeps its JSON quotes, as in ok "k-123".
std::string dump(const Outcome& o) { return (o.is_ok() ? "ok " : "err ") + o.value().dump(); }

// Matching is exact and case-sensitive, hence the capital-letter rows that are refused. The temp
// suffix takes hex digits of either case and dashes, from 1 to 64 characters: 64 times "a" passes,
// while 65, an empty suffix or an underscore is refused.
TEST(SecureKeyPolicyTest, AccountClassesAndLogNames) {
    const std::string hex64(64, 'a');
    const struct {
        std::string account;
        acc::AccountClass cls;
    } classes[] = {
        {"installation-key", acc::AccountClass::Page},
        {"qarn.db.credentials", acc::AccountClass::Page},
        {"onboarding-temp-" + hex64, acc::AccountClass::Page},
        {"onboarding-temp-1F-e", acc::AccountClass::Page},
        {"onboarding-temp-" + hex64 + "a", acc::AccountClass::Refused},
        {"onboarding-temp-a_b", acc::AccountClass::Refused},
        {"onboarding-temp-", acc::AccountClass::Refused},
        {"mnemonic:wallet-1", acc::AccountClass::Seed},
        {"mnemonic:Wallet-1", acc::AccountClass::Refused},
        {"wallet-mnemonic-wallet-1", acc::AccountClass::Refused},
        {"vault:meta", acc::AccountClass::Refused},
        {"wallet-index", acc::AccountClass::Refused},
        {"Installation-key", acc::AccountClass::Refused},
    };
    for (const auto& c : classes) EXPECT_EQ(acc::classify_account(c.account), c.cls) << c.account;

    EXPECT_EQ(acc::account_log_name("vault:meta"), "vault:meta");
    EXPECT_EQ(acc::account_log_name("wallet-index"), "wallet-index");
    EXPECT_EQ(acc::account_log_name("wallet-mnemonic-wallet-3"), "wallet-mnemonic-wallet-3");
    // An unknown name is reduced to its length, because the caller chose the text and it could
    // itself hold a secret.
    EXPECT_EQ(acc::account_log_name("abcde"), "<unknown account, 5 chars>");
    // The length counts characters, not bytes: "mnemonic:" is 9 and the three letters after it
    // make 12, although the UTF-8 string takes 14 bytes.
    EXPECT_EQ(acc::account_log_name("mnemonic:\xc3\xa9t\xc3\xa9"), "<unknown account, 12 chars>");
}

TEST(SecureKeyPolicyTest, PhraseShape) {
    // Six list words in a row make a phrase, whatever their case or separators. With "7" between
    // them, 5 + 1 still reaches six, but the unknown word "zzzz" resets the count, so 5 and 5 do
    // not. The base64 row has no separators and so yields no list words. The literal with the
    // accented letter is split in two because the "ab" of "ability" would otherwise be read as
    // part of the hex escape.
    const struct {
        std::string secret;
        bool shaped;
    } cases[] = {
        {PHRASE12, true},
        {"ABANDON,Ability;able/about.above-absent", true},
        {"abandon ability able about above 7 absent", true},  // a digit splits but does not reset the run
        {"abandon ability able about above zzzz absent absorb abstract absurd abuse", false},
        {"abandon ability able about above", false},
        {"abandon\xc3\xa9"
         "ability able about above absent",
         true},  // a non-ASCII letter splits too
        {"base64:AbandonAbilityAbleAboutAboveAbsent", false},
    };
    for (const auto& c : cases) EXPECT_EQ(sk::is_phrase_shaped(c.secret), c.shaped) << c.secret;
}

class SecureKeyTest : public VaultFixture {
protected:
    std::string set(const std::string& account, const std::string& secret, bool biometric = false) {
        return dump(sk::secure_key_set(app, account, SecretString(secret), biometric));
    }
    // ASSERT_TRUE returns only from this helper, so a test goes on after a failed creation and its
    // later expectations fail too.
    void create_vault() {
        ASSERT_TRUE(
            qarn_wallet_lib::commands::vault::vault_create(app, SecretString(std::string("123456")), {}).is_ok());
    }
};

TEST_F(SecureKeyTest, PageAccountsAndRefusals) {
    // The same phrase is refused under a lasting page account but accepted under a temporary
    // onboarding one, so the shape check depends on the account and not only on the value.
    EXPECT_EQ(set("installation-key", PHRASE12), R"(err {"kind":"forbidden_secret_shape"})");
    EXPECT_EQ(set("onboarding-temp-1f2e", PHRASE12), "ok null");
    EXPECT_EQ(set("installation-key", "k-123"), "ok null");
    EXPECT_EQ(dump(sk::secure_key_get(app, "installation-key", false)), R"(ok "k-123")");
    EXPECT_EQ(dump(sk::secure_key_get(app, "installation-key", true)), R"(err {"kind":"auth_failed"})");
    // A refused biometric write must leave the old value alone, which the plain read after it
    // proves by still returning "k-123".
    EXPECT_EQ(set("installation-key", "other", true), R"(err {"kind":"auth_failed"})");
    EXPECT_EQ(dump(sk::secure_key_get(app, "installation-key", false)), R"(ok "k-123")");
    EXPECT_EQ(dump(sk::secure_key_get(app, "qarn.db.credentials", false)), R"(err {"kind":"not_found"})");
    // Removing an absent entry succeeds although reading it reports not_found, so callers may
    // repeat a removal.
    EXPECT_EQ(dump(sk::secure_key_remove(app, "qarn.db.credentials")), "ok null");

    EXPECT_EQ(set("wallet-index", "[]"), R"(err {"kind":"not_allowed"})");
    EXPECT_TRUE(logged("[secure_key] set refused: wallet-index is not an account the renderer may use"));
    EXPECT_EQ(set("abcde", "x"), R"(err {"kind":"not_allowed"})");
    EXPECT_TRUE(logged("[secure_key] set refused: <unknown account, 5 chars> is not"));
    // Seed accounts can be written and probed by the page but neither read back nor removed. An
    // absent seed therefore answers "ok false" to the probe, while a refused account such as
    // vault:meta gets an error.
    EXPECT_EQ(dump(sk::secure_key_get(app, "mnemonic:wallet-1", false)), R"(err {"kind":"not_allowed"})");
    EXPECT_EQ(dump(sk::secure_key_remove(app, "mnemonic:wallet-1")), R"(err {"kind":"not_allowed"})");
    EXPECT_EQ(dump(sk::secure_key_has(app, "mnemonic:wallet-1")), "ok false");
    EXPECT_EQ(dump(sk::secure_key_has(app, "vault:meta")), R"(err {"kind":"not_allowed"})");
    EXPECT_EQ(dump(sk::secure_key_storage_class(app)), R"(ok "ephemeral")");
    EXPECT_EQ(dump(sk::secure_key_dev_keyring_file(app)), "ok null");
}

// The database credentials are read once at start (while the web view starts);
// the page's read of them that arrives meanwhile waits for that read's answer
// without holding a worker, and a Retry asks the store again.
TEST_F(SecureKeyTest, TheDatabaseCredentialsReadDuringTheReadAtStartGetsItsAnswer) {
    namespace st = qarn_wallet_lib::security::storage::early_key;
    using qarn_wallet_lib::commands::errors::SecureKeyError;
    using Stored = qarn_wallet_lib::commands::errors::Result<std::optional<SecretString>, SecureKeyError>;
    // This object is shared beyond the test, so it is reset at both ends. begin() has to come
    // before the page's read, since it marks the read as under way and makes that request wait.
    auto& early = st::early_db_key();
    early.reset_for_tests();
    ASSERT_TRUE(early.begin());

    std::promise<Outcome> answer;
    auto answered = answer.get_future();
    // The callback captures the promise by reference, so the promise must stay alive until the
    // answer has been delivered.
    sk::secure_key_get(app, "qarn.db.credentials", false, [&](Outcome o) { answer.set_value(std::move(o)); });
    // A wait of zero seconds only polls: timeout here means the call returned without having run
    // its callback.
    EXPECT_EQ(answered.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // Other accounts are not held up, and nothing waits inside a read.
    EXPECT_EQ(set("installation-key", "k-1"), "ok null");
    EXPECT_FALSE(early.take_first_read());

    // The read at start meets a keyring that failed; the stored value written
    // meanwhile by someone else is not what the page is told first.
    backend->put_raw(target("qarn.db.credentials"), R"({"passphrase":"p","salt":"00112233445566778899aabbccddeeff"})");
    // The first callable stands in for the store read and fails; the second would turn passphrase
    // and salt into a 32-byte key. Since the backend already holds a good value, an error reaching
    // the page shows that it got this read's result and not a fresh one.
    early.run([] { return Stored(SecureKeyError::keyring("the collection is locked")); },
              [](const SecretString&, std::span<const std::uint8_t>) {
                  return qarn_wallet_lib::commands::errors::Result<qarn_wallet_lib::util::SecretBytes,
                                                                   qarn_wallet_lib::commands::errors::StorageError>(
                      qarn_wallet_lib::util::SecretBytes(32));
              });
    // The bounded wait turns a lost callback into a failure, where get() alone would block for
    // good.
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const std::string first = dump(answered.get());
    EXPECT_TRUE(first.starts_with(R"(err {"kind":"keyring")")) << first;
    EXPECT_FALSE(early.holds_key());
    // The Retry reads the store itself.
    std::promise<Outcome> again;
    sk::secure_key_get(app, "qarn.db.credentials", false, [&](Outcome o) { again.set_value(std::move(o)); });
    // The stored JSON text comes back as one JSON string, not as an object, hence the escaped
    // quotes.
    EXPECT_EQ(dump(again.get_future().get()),
              R"(ok "{\"passphrase\":\"p\",\"salt\":\"00112233445566778899aabbccddeeff\"}")");
    early.reset_for_tests();
}

TEST_F(SecureKeyTest, SeedsAreSealedAndNeverReplacedByAnotherPhrase) {
    // Without an open vault there is no key to seal with, so the write fails and leaves nothing
    // behind, not even a plain copy.
    EXPECT_EQ(set("mnemonic:wallet-1", PHRASE12), R"(err {"kind":"vault_locked"})");
    EXPECT_FALSE(stored("mnemonic:wallet-1"));

    create_vault();
    auto& permits = qarn_wallet_lib::security::signing_permit::PERMIT_REGISTRY;
    // The registry is shared, so the test compares against the generation found here and not
    // against a fixed number.
    const auto generation = permits.wallet_generation("wallet-1");
    EXPECT_EQ(set("mnemonic:wallet-1", PHRASE12), "ok null");
    ASSERT_TRUE(stored("mnemonic:wallet-1"));
    EXPECT_TRUE(sealed::is_sealed_blob(*stored("mnemonic:wallet-1")));
    EXPECT_EQ(stored("mnemonic:wallet-1")->find("abandon"), std::string::npos);
    EXPECT_EQ(stored("wallet-index"), R"(["wallet-1"])");
    // Storing a new seed moves the wallet's generation on by exactly one; the repeat of the same
    // phrase below must not move it again.
    EXPECT_EQ(permits.wallet_generation("wallet-1"), generation + 1);
    EXPECT_EQ(dump(sk::secure_key_has(app, "mnemonic:wallet-1")), "ok true");

    EXPECT_EQ(set("mnemonic:wallet-1", PHRASE12), "ok null");
    EXPECT_EQ(permits.wallet_generation("wallet-1"), generation + 1) << "the same phrase revokes nothing";
    // Keeps the sealed bytes so that the refused writes below can be shown to have changed
    // nothing.
    const auto first = stored("mnemonic:wallet-1");
    EXPECT_EQ(set("mnemonic:wallet-1", "zoo zoo zoo"), R"(err {"kind":"already_exists"})");

    // A seed that no longer opens (sealed under another key) blocks any new phrase.
    unlock_with_random_key();
    // Even the right phrase is refused here, because a blob that cannot be opened cannot be
    // compared with it.
    EXPECT_EQ(set("mnemonic:wallet-1", PHRASE12), R"(err {"kind":"already_exists"})");
    EXPECT_EQ(stored("mnemonic:wallet-1"), first);

    // A legacy plain phrase counts as the same when the text matches.
    stage("mnemonic:wallet-2", PHRASE12);
    EXPECT_EQ(set("mnemonic:wallet-2", PHRASE12), "ok null");
    // The matching write also converts the entry: what was staged as plain text is now a sealed
    // blob.
    EXPECT_TRUE(sealed::is_sealed_blob(*stored("mnemonic:wallet-2")));
}

// Queries answer normally with false or an empty list, and only an actual authentication attempt
// is an error.
TEST_F(SecureKeyTest, BiometricCommandsReportNoFacility) {
    EXPECT_EQ(dump(sk::biometric_is_available(app)), "ok false");
    EXPECT_EQ(dump(sk::biometric_enrolled_kinds(app)), "ok []");
    EXPECT_EQ(dump(sk::biometric_authenticate(app, "")), R"(err {"kind":"hardware_unavailable"})");
}

}  // namespace
