/*
 * Checks the Ed25519 and secp256k1 signing functions in two ways: against published answers, and
 * by handing their output to libsodium or libsecp256k1 for verification or key recovery. The
 * secp256k1 tests share private key 1 and unwrap results through one helper, which reports the
 * error text when signing fails. Further tests fix how digests of unusual length and invalid keys
 * are treated.
 */
#include "commands/errors.hpp"
#include "crypto/hd/bip32.hpp"
#include "crypto/hd/slip10.hpp"
#include "crypto/schemes.hpp"
#include "crypto/secp256k1_context.hpp"

#include <gtest/gtest.h>
#include <secp256k1_recovery.h>
#include <sodium.h>

#include <openssl/sha.h>

using namespace qarn_wallet_lib::crypto;
using qarn_wallet_lib::commands::errors::decode_hex;
using qarn_wallet_lib::commands::errors::encode_hex;

namespace {
// Expects exactly 64 hex digits: the decoded bytes are copied without a length check, so longer
// input would run past the array and shorter input would leave zeros at the end.
std::array<std::uint8_t, 32> key32(const std::string& hex) {
    std::array<std::uint8_t, 32> k{};
    const auto v = *decode_hex(hex);
    std::copy(v.begin(), v.end(), k.begin());
    return k;
}
// On an error it records the message first, then std::get throws and ends the test. The returned
// reference points into the argument, so with a temporary it lives only until the end of the full
// expression; callers copy it with "const auto" or use it at once.
template <class T>
const T& ok(const hd::Derived<T>& d) {
    if (const auto* e = std::get_if<hd::DerivationError>(&d)) ADD_FAILURE() << e->message;
    return std::get<T>(d);
}
// Scalar 1 is the smallest valid secp256k1 key, and its public key is the curve's generator point.
const std::array<std::uint8_t, 32> KEY_ONE = key32("0000000000000000000000000000000000000000000000000000000000000001");
}  // namespace

// The three messages are 0, 1 and 2 bytes long. The public key is compared before the signature,
// so a fault in key derivation can be told from one in signing.
TEST(SignatureTest, Rfc8032Vectors) {
    struct Case {
        const char* secret;
        const char* pub;
        const char* message;
        const char* signature;
    };
    const Case cases[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bb"
         "e24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302"
         "aeeb00d291612bb0c00"},
        {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
         "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed"
         "28dc027beceea1ec40a"},
    };
    for (const auto& c : cases) {
        const auto sk = key32(c.secret);
        EXPECT_EQ(encode_hex(hd::ed25519_public_key(sk)), c.pub);
        const auto msg = *decode_hex(c.message);
        const auto sig = sign_ed25519(sk, msg);
        EXPECT_EQ(encode_hex(sig), c.signature);
    }
}

TEST(SignatureTest, Rfc6979DeterministicNonceKnownAnswer) {
    // Private key 1 over SHA-256("Satoshi Nakamoto"): the widely published RFC 6979 vector.
    std::array<std::uint8_t, 32> digest{};
    const std::string text = "Satoshi Nakamoto";
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    const auto sig = ok(sign_ecdsa(KEY_ONE, digest));
    EXPECT_EQ(encode_hex(sig),
              "934b1ea10a4b3c1757e2b0c017d0b6143ce3c9a7e6a4a49860d7a6ab210ee3d8"
              "2442ce9d2b916064108014783e923ec36b49743e2ffa1c4496f01a512aafd9e5");
    // Signing again must give identical bytes, since the nonce is derived from key and digest and
    // not drawn at random.
    EXPECT_EQ(encode_hex(ok(sign_ecdsa(KEY_ONE, digest))), encode_hex(sig));
}

TEST(SignatureTest, RecoverableSignaturesRecoverAndAreLowS) {
    const auto* ctx = secp256k1_ctx();
    // Half the group order n/2, big-endian.
    const auto half_n = *decode_hex("7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a0");
    const auto pub = *hd::secp256k1_public_key(KEY_ONE);
    // Changing the first byte gives 64 different digests. Without normalisation about half of the
    // signatures would have a high s, so all 64 passing by chance is practically impossible.
    for (int i = 0; i < 64; ++i) {
        std::array<std::uint8_t, 32> digest{};
        digest[0] = static_cast<std::uint8_t>(i);
        digest[31] = 0x5a;
        const auto sig = ok(sign_recoverable(KEY_ONE, digest));
        // Byte 64 is the recovery id, and the library's compact parser accepts only 0 to 3.
        ASSERT_LE(sig[64], 3);
        // Bytes 32 to 63 hold s. For big-endian numbers of equal length, lexicographic order is
        // numeric order, so this fails only when s is greater than n/2; equality passes.
        EXPECT_FALSE(std::lexicographical_compare(half_n.begin(), half_n.end(), sig.begin() + 32, sig.begin() + 64))
            << "s above n/2";
        secp256k1_ecdsa_recoverable_signature rs;
        ASSERT_EQ(secp256k1_ecdsa_recoverable_signature_parse_compact(ctx, &rs, sig.data(), sig[64]), 1);
        secp256k1_pubkey recovered;
        ASSERT_EQ(secp256k1_ecdsa_recover(ctx, &recovered, &rs, digest.data()), 1);
        std::array<std::uint8_t, 33> ser{};
        std::size_t len = ser.size();
        secp256k1_ec_pubkey_serialize(ctx, ser.data(), &len, &recovered, SECP256K1_EC_COMPRESSED);
        EXPECT_EQ(ser, pub);
        // The 64-byte form is the same r and s.
        const auto plain = ok(sign_ecdsa(KEY_ONE, digest));
        // Only the 64 bytes of the plain form are compared, which leaves out the recovery id at
        // the end of the 65-byte form.
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), sig.begin()));
    }
}

// A digest longer than 32 bytes is cut to its first 32, one of 16 to 31 bytes is padded with zeros
// on the left, and a shorter one is an error.
TEST(SignatureTest, DigestLengthRules) {
    std::vector<std::uint8_t> forty(40);
    // The values 1 to 40 are distinct and non-zero, so taking the wrong end or padding on the
    // wrong side would change the signature.
    for (std::size_t i = 0; i < forty.size(); ++i) forty[i] = static_cast<std::uint8_t>(i + 1);
    const std::vector<std::uint8_t> first32(forty.begin(), forty.begin() + 32);
    const std::vector<std::uint8_t> twenty(forty.begin(), forty.begin() + 20);
    // 12 zeros and 20 digest bytes make 32; the 16-byte case below needs 16 zeros.
    std::vector<std::uint8_t> padded(12, 0);
    padded.insert(padded.end(), twenty.begin(), twenty.end());
    const std::vector<std::uint8_t> sixteen(forty.begin(), forty.begin() + 16);
    std::vector<std::uint8_t> padded16(16, 0);
    padded16.insert(padded16.end(), sixteen.begin(), sixteen.end());

    EXPECT_EQ(ok(sign_ecdsa(KEY_ONE, forty)), ok(sign_ecdsa(KEY_ONE, first32)));
    EXPECT_EQ(ok(sign_recoverable(KEY_ONE, twenty)), ok(sign_recoverable(KEY_ONE, padded)));
    EXPECT_EQ(ok(sign_ecdsa(KEY_ONE, sixteen)), ok(sign_ecdsa(KEY_ONE, padded16)));
    // 15 bytes is the longest length refused, one below the accepted 16, and the empty digest gets
    // the same error.
    const std::vector<std::uint8_t> fifteen(forty.begin(), forty.begin() + 15);
    for (const auto& r : {sign_ecdsa(KEY_ONE, fifteen)}) {
        ASSERT_TRUE(std::holds_alternative<hd::DerivationError>(r));
        EXPECT_EQ(std::get<hd::DerivationError>(r).message, "sig: signature error");
    }
    const auto r = sign_recoverable(KEY_ONE, std::span<const std::uint8_t>());
    EXPECT_EQ(std::get<hd::DerivationError>(r).message, "sig: signature error");
    // The digest is valid here, so the error can only come from the key: zero lies outside the
    // valid range of 1 to n-1.
    const std::array<std::uint8_t, 32> zero{};
    EXPECT_EQ(std::get<hd::DerivationError>(sign_ecdsa(zero, first32)).message, "sk: invalid secret key");
}

TEST(SignatureTest, Ed25519SignsEmptyAndLongMessages) {
    const auto sk = key32("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    const auto pk = hd::ed25519_public_key(sk);
    // There is no fixed answer for these lengths, so libsodium's verifier decides, returning 0 for
    // a valid signature. Size 0 also covers an empty vector, whose data pointer may be null.
    for (const std::size_t n : {std::size_t{0}, std::size_t{1000}}) {
        std::vector<std::uint8_t> msg(n, 0x42);
        const auto sig = sign_ed25519(sk, msg);
        EXPECT_EQ(crypto_sign_verify_detached(sig.data(), msg.data(), msg.size(), pk.data()), 0) << n;
    }
}
