/*
 * Checks key derivation and signing against stored vectors and fixtures, and the exact text of the
 * errors for bad paths and phrases. Derivations return either a value or a DerivationError; ok
 * unwraps the first and err the message of the second. The fixture test follows the whole chain:
 * phrase to seed, network row to path, path to key, key to signature. Each stage is compared on
 * its own, so a failure shows where the chain first departs.
 */
#include "commands/errors.hpp"
#include "crypto/hd/bip32.hpp"
#include "crypto/hd/cardano.hpp"
#include "crypto/hd/seed.hpp"
#include "crypto/hd/slip10.hpp"
#include "crypto/schemes.hpp"
#include "security/signer_networks.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <fstream>

using namespace qarn_wallet_lib::crypto;
using namespace qarn_wallet_lib::crypto::hd;
namespace net = qarn_wallet_lib::security::signer_networks;
using qarn_wallet_lib::commands::errors::decode_hex;
using qarn_wallet_lib::commands::errors::encode_hex;
using qarn_wallet_lib::util::SecretBytes;

namespace {
// Reads and parses the file anew at each call. A missing or broken file makes parse throw, which
// fails the calling test.
nlohmann::json load(const char* name) {
    std::ifstream in(std::string(QARN_TEST_DATA_DIR) + "/" + name);
    return nlohmann::json::parse(in);
}
// Returns a reference into its argument, so callers keep the result in a named variable and unwrap
// it on the next line, or use it within one expression. On an error the message is recorded first,
// then std::get throws and ends the test.
template <class T>
const T& ok(const Derived<T>& d) {
    if (const auto* e = std::get_if<DerivationError>(&d)) ADD_FAILURE() << e->message;
    return std::get<T>(d);
}
// The placeholder text equals no expected message, so a derivation that wrongly succeeds fails the
// comparison instead of throwing.
std::string err(const auto& d) {
    const auto* e = std::get_if<DerivationError>(&d);
    return e ? e->message : std::string("<no error>");
}
}  // namespace

TEST(HdTest, Bip32PublishedVectors) {
    for (const auto& t : load("hd_vectors.json")["bip32"]) {
        const auto seed = *decode_hex(t["seed"].get<std::string>());
        for (const auto& c : t["chains"]) {
            const auto r = bip32_derive(seed, c[0].get<std::string>());
            const auto& key = ok(r);
            // Each chain is an array: the path, the secret key and the public key, the last two in
            // hex.
            EXPECT_EQ(encode_hex(key.secret.span()), c[1].get<std::string>()) << c[0];
            EXPECT_EQ(encode_hex(key.public_key), c[2].get<std::string>()) << c[0];
        }
    }
}

TEST(HdTest, Slip10Ed25519PublishedVectors) {
    for (const auto& t : load("hd_vectors.json")["slip10_ed25519"]) {
        const auto seed = *decode_hex(t["seed"].get<std::string>());
        for (const auto& c : t["chains"]) {
            const auto r = slip10_ed25519_derive(seed, c[0].get<std::string>());
            const auto& key = ok(r);
            EXPECT_EQ(encode_hex(key.secret.span()), c[1].get<std::string>()) << c[0];
            EXPECT_EQ(encode_hex(key.public_key), c[2].get<std::string>()) << c[0];
        }
    }
}

TEST(HdTest, CardanoIcarusMasterOfThePublishedPhrase) {
    const auto v = load("signer_fixtures.json")["cardano_master"];
    const auto entropy = mnemonic_to_entropy(v["phrase"].get<std::string>());
    // The Icarus master is made from the entropy behind the phrase, not from the seed that the
    // other derivations start with.
    const auto master = cardano_icarus_master(ok(entropy).span());
    ASSERT_TRUE(master.has_value());
    EXPECT_EQ(encode_hex(master->span()), v["master_hex"].get<std::string>());
}

// Every network row and Cardano, for three phrases and two accounts, against keys
// and signatures computed by independent JavaScript libraries.
TEST(HdTest, EveryNetworkMatchesTheIndependentFixtures) {
    const auto fx = load("signer_fixtures.json");
    const auto digest = *decode_hex(fx["digest_hex"].get<std::string>());
    const auto message = *decode_hex(fx["message_hex"].get<std::string>());
    for (const auto& w : fx["wallets"]) {
        const std::string phrase = w["phrase"];
        const auto seed_r = mnemonic_to_seed(phrase);
        const auto& seed = ok(seed_r);
        EXPECT_EQ(encode_hex(seed.span()), w["seed_hex"].get<std::string>());
        for (const auto& k : w["keys"]) {
            const std::string name = k["network"];
            const std::uint32_t account = k["account"];
            // Names the failing case by network, account and the first 12 characters of the
            // phrase, enough to tell the wallets apart in the output.
            SCOPED_TRACE(name + " account " + std::to_string(account) + " of " + phrase.substr(0, 12));
            // Cardano is handled before the table lookup: it derives from the phrase itself and
            // has no path or scheme to compare here.
            if (name == "cardano") {
                const auto keys_r = cardano_keys(phrase, account);
                const auto& keys = ok(keys_r);
                // The fixture holds both public keys as one string, payment key first and stake
                // key after it.
                EXPECT_EQ(encode_hex(keys.payment_public) + encode_hex(keys.stake_public), k["pubkey_hex"]);
                EXPECT_EQ(encode_hex(ok(sign_cardano(keys.payment, message))), k["signature_hex"]);
                continue;
            }
            const auto* row = net::find_network(name);
            ASSERT_NE(row, nullptr);
            const auto path = net::derivation_path(*row, account, std::nullopt);
            ASSERT_TRUE(path.has_value());
            // The path is compared before it is used, so a wrong path is reported as such and not
            // just as a wrong key.
            EXPECT_EQ(*path, k["path"].get<std::string>());
            EXPECT_EQ(net::scheme_text(row->scheme), k["scheme"].get<std::string>());
            if (row->derivation == net::DerivationKind::Slip10Ed25519) {
                const auto key_r = slip10_ed25519_derive(seed.span(), *path);
                const auto& key = ok(key_r);
                EXPECT_EQ(encode_hex(key.public_key), k["pubkey_hex"]);
                // Ed25519 signs the message itself, while the two secp256k1 schemes below sign the
                // 32-byte digest, so the fixtures carry both inputs.
                EXPECT_EQ(encode_hex(sign_ed25519(key.secret.span(), message)), k["signature_hex"]);
            } else {
                const auto key_r = bip32_derive(seed.span(), *path);
                const auto& key = ok(key_r);
                EXPECT_EQ(encode_hex(key.public_key), k["pubkey_hex"]);
                if (row->scheme == net::SignatureScheme::Secp256k1Ecdsa) {
                    EXPECT_EQ(encode_hex(ok(sign_ecdsa(key.secret.span(), digest))), k["signature_hex"]);
                } else {
                    EXPECT_EQ(encode_hex(ok(sign_recoverable(key.secret.span(), digest))), k["signature_hex"]);
                }
            }
        }
    }
}

TEST(HdTest, PathErrorsQuoteTheSegmentAsWritten) {
    // The seed's content does not matter: the cases below compare error texts, or two derivations
    // from this same seed.
    std::uint8_t seed[64] = {1};
    struct Case {
        std::string path;
        std::string message;
    };
    // 2147483648 is 2^31, one past the largest index a segment can name. Positions count from the
    // "m" as 0, so in "m/44'/x" the bad segment is at 2, and in "m//1" the empty one is at 1.
    const Case bip32_cases[] = {
        {"m/44'/60'/0'/0/2147483648", "invalid path: index 2147483648 out of range"},
        {"44'/60'", "invalid path: path must start with \"m\""},
        {"m/44'/x", "invalid path: malformed segment at position 2"},
        {"m//1", "invalid path: malformed segment at position 1"},
    };
    for (const auto& c : bip32_cases) EXPECT_EQ(err(bip32_derive(seed, c.path)), c.message);
    // This parser words its errors differently and quotes the segment with its apostrophe.
    // 2147483648 still fits 32 bits and fails the range check, while 4294967296 is 2^32 and
    // already fails as a number.
    const Case slip_cases[] = {
        {"m/44'/501'/2147483648'/0'", "path segment '2147483648'' out of range"},
        {"m/44'/501'/0", "ed25519 SLIP-0010 segments must be hardened (got '0')"},
        {"m/44'/5a'", "invalid path segment '5a'': invalid digit found in string"},
        {"m/'", "invalid path segment ''': cannot parse integer from empty string"},
        {"m/4294967296'", "invalid path segment '4294967296'': number too large to fit in target type"},
    };
    for (const auto& c : slip_cases) EXPECT_EQ(err(slip10_ed25519_derive(seed, c.path)), c.message);
    // Leading "m"s and slashes and empty segments are skipped.
    EXPECT_EQ(encode_hex(ok(slip10_ed25519_derive(seed, "mm//0'//1'/")).public_key),
              encode_hex(ok(slip10_ed25519_derive(seed, "m/0'/1'")).public_key));

    ExtendedKey master;
    master[0] = 8;
    // Here a path without the leading "m" is refused and quoted whole, and an empty segment is an
    // error whose quoted part is empty, unlike the SLIP-0010 parser above, which skips it.
    const Case cardano_cases[] = {
        {"m/1852'/1815'/2147483648'/0/0", "Path segment out of range: 2147483648'"},
        {"1852'/0", "Invalid derivation path: 1852'/0"},
        {"m/1852'//0", "Invalid path segment: "},
        {"m/18x", "Invalid path segment: 18x"},
    };
    for (const auto& c : cardano_cases) EXPECT_EQ(err(bip32_ed25519_derive(master, c.path)), c.message);
    // A path of "m" alone has no step to take and gives back the master key unchanged.
    EXPECT_EQ(encode_hex(ok(bip32_ed25519_derive(master, "m")).span()), encode_hex(master.span()));
    // "H" and "h" mark hardened segments as the apostrophe does.
    EXPECT_EQ(encode_hex(ok(bip32_ed25519_derive(master, "m/1852H/1815h/0")).span()),
              encode_hex(ok(bip32_ed25519_derive(master, "m/1852'/1815'/0")).span()));
}

TEST(HdTest, CardanoAccountOutOfRangeAndBadPhrase) {
    const char* about = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
    // 0x80000000 is 2147483648, the first account number that leaves no room for the hardened bit.
    // The error shows it as the hardened path segment it would have become.
    EXPECT_EQ(err(cardano_keys(about, 0x80000000u)), "Path segment out of range: 2147483648'");
    EXPECT_EQ(err(cardano_keys("abandon about", 0)), "invalid mnemonic: invalid number of words: 2");
}
