/*
 * Runs the onboarding commands against the fixture's vault and compares each reply as text. A
 * typed phrase is split into secret words, checked and joined by the command, and sealed under
 * "mnemonic:" plus the wallet id; the tests then look at the raw entry and at the phrase read
 * back. Storing needs a vault that exists and is unlocked, so most tests call create_vault first.
 * The join helper is tested on its own, without a vault.
 */
#include "commands/onboarding.hpp"
#include "commands/secure_key.hpp"
#include "commands/vault.hpp"
#include "security/vault/sealed.hpp"
#include "security/vault/wallet_index.hpp"
#include "vault_support.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace qarn_vault_test;
namespace ob = qarn_wallet_lib::commands::onboarding;
namespace wi = qarn_wallet_lib::security::vault::wallet_index;
using qarn_wallet_lib::commands::Outcome;

// Known phrases of the BIP-39 English test vectors (12 and 24 words).
const std::string PHRASE12 = "legal winner thank year wave sausage worth useful legal winner thank yellow";
const std::string PHRASE24 =
    "letter advice cage absurd amount doctor acoustic avoid letter advice cage absurd amount doctor acoustic avoid "
    "letter advice cage absurd amount doctor acoustic bless";

// The prefix keeps a failure from passing for a success with the same payload, as in `ok
// {"wallet_id":null}`.
std::string dump(const Outcome& o) { return (o.is_ok() ? "ok " : "err ") + o.value().dump(); }

// Splits on any run of whitespace, so extra blanks vanish and an empty phrase gives no words at
// all.
std::vector<SecretString> words_of(const std::string& phrase) {
    std::vector<SecretString> out;
    std::istringstream in(phrase);
    std::string w;
    while (in >> w) out.emplace_back(w);
    return out;
}

class OnboardingTest : public VaultFixture {
protected:
    std::string import(const std::string& phrase, const std::string& wallet) {
        return dump(ob::onboarding_import_mnemonic(app, words_of(phrase), wallet));
    }
    // ASSERT_TRUE leaves just this helper when it fails; the calling test is marked failed but
    // carries on.
    void create_vault() {
        ASSERT_TRUE(
            qarn_wallet_lib::commands::vault::vault_create(app, SecretString(std::string("123456")), {}).is_ok());
    }
};

// Follows one wallet id through refusal, first import, repeat and conflict.
TEST_F(OnboardingTest, ImportStoresTheSealedPhrase) {
    // The phrase is valid, so this pins the error for a vault that has not been created yet.
    EXPECT_EQ(import(PHRASE12, "wallet-1"), R"(err {"kind":"storage","message":"VaultLocked"})");
    create_vault();
    EXPECT_EQ(import(PHRASE12, "wallet-1"), R"(ok {"wallet_id":"wallet-1","word_count":12})");
    // Importing the same phrase again under the same id succeeds, which lets a caller retry. A
    // different phrase for that id is refused further down with already_exists.
    EXPECT_EQ(import(PHRASE12, "wallet-1"), R"(ok {"wallet_id":"wallet-1","word_count":12})");
    // Asserted, because the next lines dereference the optional.
    ASSERT_TRUE(stored("mnemonic:wallet-1"));
    // The stored text is a versioned JSON envelope: its first six characters are {"v":1, and no
    // word of the phrase can be read in it.
    EXPECT_EQ(stored("mnemonic:wallet-1")->substr(0, 6), R"({"v":1)");
    EXPECT_EQ(stored("mnemonic:wallet-1")->find("legal"), std::string::npos);
    EXPECT_EQ(wi::read_wallet_seed("wallet-1").value().view(), PHRASE12);

    EXPECT_EQ(import(PHRASE24, "wallet-2"), R"(ok {"wallet_id":"wallet-2","word_count":24})");
    EXPECT_EQ(wi::read_wallet_seed("wallet-2").value().view(), PHRASE24);
    EXPECT_EQ(import(PHRASE24, "wallet-1"), R"(err {"kind":"already_exists"})");
    // An id of the wrong form is refused even though phrase and vault are fine.
    EXPECT_EQ(import(PHRASE12, "wallet-x"), R"(err {"kind":"storage","message":"NotAllowed"})");
}

TEST_F(OnboardingTest, FindsTheWalletThatHoldsATypedPhrase) {
    const auto find = [&](const std::string& phrase, std::vector<std::string> ids) {
        return dump(ob::onboarding_find_wallet_with_phrase(app, words_of(phrase), std::move(ids)));
    };
    create_vault();
    ASSERT_EQ(import(PHRASE12, "wallet-1"), R"(ok {"wallet_id":"wallet-1","word_count":12})");
    ASSERT_EQ(import(PHRASE24, "wallet-2"), R"(ok {"wallet_id":"wallet-2","word_count":24})");
    // A phrase stored with other spacing (through the credential commands) is still the same wallet.
    ASSERT_TRUE(qarn_wallet_lib::commands::secure_key::store_wallet_secret(
                    "mnemonic:wallet-3",
                    SecretString(std::string("legal  winner thank year wave sausage worth useful "
                                             "legal winner thank yellow ")),
                    false)
                    .ok());
    // A valid phrase that no wallet here holds: the expected answer is a null id, not
    // invalid_mnemonic.
    const std::string other =
        "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
    struct Case {
        std::string phrase;
        std::vector<std::string> ids;
        std::string answer;
    };
    // The typed phrase is validated before any comparison, so thirteen words give an error where
    // an unknown but valid phrase gives null. Ids that are malformed or hold nothing are skipped
    // and the search goes on: "wallet-1" is still found in third place.
    for (const Case& c : {
             Case{PHRASE24, {"wallet-1", "wallet-2"}, R"(ok {"wallet_id":"wallet-2"})"},
             Case{PHRASE12, {"wallet-3"}, R"(ok {"wallet_id":"wallet-3"})"},
             Case{other, {"wallet-1", "wallet-2", "wallet-3"}, R"(ok {"wallet_id":null})"},
             // Only the wallets asked about are read; ids with nothing stored or malformed do not match.
             Case{PHRASE24, {"wallet-1"}, R"(ok {"wallet_id":null})"},
             Case{PHRASE12, {"wallet-9", "not a wallet", "wallet-1"}, R"(ok {"wallet_id":"wallet-1"})"},
             Case{PHRASE12, {}, R"(ok {"wallet_id":null})"},
             Case{PHRASE12 + " legal", {"wallet-1"}, R"(err {"kind":"invalid_mnemonic"})"},
         }) {
        EXPECT_EQ(find(c.phrase, c.ids), c.answer) << c.phrase;
    }
    // Nothing was stored by asking.
    EXPECT_FALSE(stored("mnemonic:wallet-9"));
    // A locked vault reads no phrase, so nothing matches (the import then refuses on its own).
    ASSERT_TRUE(qarn_wallet_lib::commands::vault::vault_lock(app).is_ok());
    // wallet-1 does hold this phrase, so a null id from a locked vault does not show that the
    // phrase is new.
    EXPECT_EQ(find(PHRASE12, {"wallet-1"}), R"(ok {"wallet_id":null})");
}

TEST(OnboardingJoin, WordsAreJoinedInOneAllocationAndWiped) {
    for (const std::string& phrase : {PHRASE12, PHRASE24, std::string("one")}) {
        auto words = words_of(phrase);
        // Joins with single spaces and empties the caller's words, which is why `words` is a
        // named, mutable vector.
        SecretString joined = ob::join_words(words);
        EXPECT_EQ(joined.view(), phrase);
        // Reserved at its final size: no growth step left a partial copy behind.
        EXPECT_EQ(joined.mut().capacity(), std::max<std::size_t>(phrase.size(), std::string().capacity()));
        for (const auto& w : words) EXPECT_TRUE(w.empty());
    }
    std::vector<SecretString> none;
    EXPECT_TRUE(ob::join_words(none).empty());
}

// Covers thirteen words, a capital letter, a word outside the list, a failed checksum and no
// words. All give the same error, so the reply does not say which check failed.
TEST_F(OnboardingTest, InvalidPhrasesAreOneKind) {
    create_vault();
    const std::string capitalised = "Legal winner thank year wave sausage worth useful legal winner thank yellow";
    const std::string unknown = "legal winner thank year wave sausage worth useful legal winner thank qarn";
    const std::string checksum = "legal winner thank year wave sausage worth useful legal winner thank thank";
    for (const auto& phrase : {PHRASE12 + " legal", capitalised, unknown, checksum, std::string()}) {
        EXPECT_EQ(import(phrase, "wallet-1"), R"(err {"kind":"invalid_mnemonic"})") << phrase;
    }
    // A rejected phrase must leave no entry behind.
    EXPECT_FALSE(stored("mnemonic:wallet-1"));
}

TEST_F(OnboardingTest, GenerateStoresAPhraseTheImportAccepts) {
    create_vault();
    // BIP-39 also defines 18 words, but this command takes 12 and 24 and refuses 18, naming the
    // count in its error.
    EXPECT_EQ(dump(ob::onboarding_generate_mnemonic(app, 18, "wallet-1")),
              R"(err {"kind":"invalid_word_count","count":18})");
    EXPECT_EQ(dump(ob::onboarding_generate_mnemonic(app, 12, "wallet-1")),
              R"(ok {"wallet_id":"wallet-1","word_count":12})");
    // The reply carries just the id and the word count, so the phrase has to be read back from the
    // vault.
    auto phrase = wi::read_wallet_seed("wallet-1");
    ASSERT_TRUE(phrase.ok());
    const std::string text(phrase.value().view());
    // Success shows two things: the generated phrase passes the import's checks, and it equals the
    // stored one, since another phrase would give already_exists.
    EXPECT_EQ(import(text, "wallet-1"), R"(ok {"wallet_id":"wallet-1","word_count":12})");
    EXPECT_EQ(dump(ob::onboarding_generate_mnemonic(app, 24, "wallet-2")),
              R"(ok {"wallet_id":"wallet-2","word_count":24})");
}

}  // namespace
