#include "crypto/bip39.hpp"
#include "crypto/hd/seed.hpp"
#include "commands/errors.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

using namespace qarn_wallet_lib::crypto;
using qarn_wallet_lib::commands::errors::decode_hex;
using qarn_wallet_lib::commands::errors::encode_hex;

namespace {
nlohmann::json load(const char* name) {
    std::ifstream in(std::string(QARN_TEST_DATA_DIR) + "/" + name);
    return nlohmann::json::parse(in);
}
const char* ABOUT = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
}  // namespace

TEST(Bip39Test, WordListIsTheStandardOne) {
    EXPECT_EQ(bip39::ENGLISH_WORDLIST.front(), "abandon");
    EXPECT_EQ(bip39::ENGLISH_WORDLIST[1], "ability");
    EXPECT_EQ(bip39::ENGLISH_WORDLIST.back(), "zoo");
    EXPECT_EQ(bip39::word_index("zoo"), 2047);
    EXPECT_FALSE(bip39::word_index("zoos").has_value());
}

TEST(Bip39Test, PublishedVectorsRoundTripAndGiveTheirSeeds) {
    const auto v = load("bip39_vectors.json");
    const std::string pass = v["passphrase"];
    for (const auto& row : v["vectors"]) {
        const std::string entropy_hex = row[0], phrase = row[1], seed_hex = row[2];
        const auto entropy = *decode_hex(entropy_hex);
        const auto made = bip39::entropy_to_mnemonic(entropy);
        ASSERT_TRUE(made.has_value());
        EXPECT_EQ(made->view(), phrase);
        auto parsed = bip39::mnemonic_to_entropy(phrase);
        ASSERT_TRUE(std::holds_alternative<qarn_wallet_lib::util::SecretBytes>(parsed)) << phrase;
        EXPECT_EQ(encode_hex(std::get<qarn_wallet_lib::util::SecretBytes>(parsed).span()), entropy_hex);
        EXPECT_EQ(encode_hex(bip39::seed_from_phrase(phrase, pass).span()), seed_hex);
    }
}

TEST(Bip39Test, NormalisationGivesTheSameSeedAsTheCleanPhrase) {
    const auto clean = hd::mnemonic_to_seed(ABOUT);
    ASSERT_TRUE(std::holds_alternative<qarn_wallet_lib::util::SecretBytes>(clean));
    // The empty-passphrase seed of this phrase, as every BIP-39 library derives it.
    EXPECT_EQ(encode_hex(std::get<qarn_wallet_lib::util::SecretBytes>(clean).span()),
              "5eb00bbddcf069084889a8ab9155568165f5c453ccb85e70811aaed6f6da5fc1"
              "9a5ac40b389cd370d086206dec8aa6c43daea6690f20ad3d8d48b2d2ce9e38e4");
    const std::string messy[] = {
        "  ABANDON abandon\tabandon\n\nabandon  abandon abandon abandon abandon abandon abandon abandon About \r\n",
        // U+3000 ideographic space, U+00A0 and U+2028 between words; U+212A KELVIN SIGN is a "k".
        "abandon\xE3\x80\x80"
        "abandon\xC2\xA0"
        "abandon\xE2\x80\xA8"
        "abandon abandon abandon abandon abandon abandon "
        "abandon abandon about",
    };
    for (const auto& m : messy) {
        EXPECT_EQ(bip39::normalize_phrase(m).view(), ABOUT);
        const auto s = hd::mnemonic_to_seed(m);
        ASSERT_TRUE(std::holds_alternative<qarn_wallet_lib::util::SecretBytes>(s));
        EXPECT_EQ(encode_hex(std::get<qarn_wallet_lib::util::SecretBytes>(s).span()),
                  encode_hex(std::get<qarn_wallet_lib::util::SecretBytes>(clean).span()));
    }
    EXPECT_EQ(bip39::normalize_phrase("\xE2\x84\xAA"
                                      "ey")
                  .view(),
              "key");
    EXPECT_EQ(bip39::normalize_phrase(" \t ").view(), "");
}

TEST(Bip39Test, InvalidPhrasesAreRefusedWithTheirFault) {
    struct Case {
        std::string phrase;
        std::string message;
    };
    const Case cases[] = {
        {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
         "invalid mnemonic: invalid number of words: 13"},
        {"abandon abandon abandon abandonx abandon abandon abandon abandon abandon abandon abandon about",
         "invalid mnemonic: unknown word at position 4"},
        {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon",
         "invalid mnemonic: invalid checksum"},
        {"", "invalid mnemonic: invalid number of words: 0"},
        // A non-ASCII letter never matches an English word.
        {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon \xC3\xA0"
         "bout",
         "invalid mnemonic: unknown word at position 12"},
    };
    for (const auto& c : cases) {
        const auto r = hd::mnemonic_to_seed(c.phrase);
        ASSERT_TRUE(std::holds_alternative<hd::DerivationError>(r)) << c.phrase;
        EXPECT_EQ(std::get<hd::DerivationError>(r).message, c.message);
    }
}

TEST(Bip39Test, GeneratedPhrasesValidate) {
    for (const std::uint32_t words : {12u, 15u, 18u, 21u, 24u}) {
        const auto phrase = bip39::generate_mnemonic(words);
        ASSERT_TRUE(phrase.has_value());
        EXPECT_EQ(static_cast<std::size_t>(std::count(phrase->view().begin(), phrase->view().end(), ' ')) + 1, words);
        EXPECT_TRUE(
            std::holds_alternative<qarn_wallet_lib::util::SecretBytes>(bip39::mnemonic_to_entropy(phrase->view())));
    }
    EXPECT_FALSE(bip39::generate_mnemonic(13).has_value());
    const std::uint8_t odd[17] = {};
    EXPECT_FALSE(bip39::entropy_to_mnemonic(odd).has_value());
}
