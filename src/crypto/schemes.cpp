/*
 * Signs digests with ECDSA over secp256k1, and messages with Ed25519 from either a 32-byte seed or
 * an extended key. The two ECDSA functions check the secret before the digest, so the key error
 * wins when both are bad. sign_cardano builds its signature from single scalar and point
 * operations, because libsodium's own signer would hash a seed instead of taking kL as the scalar.
 */
#include "crypto/schemes.hpp"

#include "crypto/primitives.hpp"
#include "crypto/secp256k1_context.hpp"

#include <algorithm>
#include <secp256k1_recovery.h>
#include <sodium.h>

namespace qarn_wallet_lib::crypto {

namespace {

const hd::DerivationError SIG_ERROR{"sig: signature error"};
const hd::DerivationError SK_ERROR{"sk: invalid secret key"};

// The 32-byte field element of a digest; false for a digest shorter than 16 bytes.
bool digest_to_z(std::span<const std::uint8_t> digest, std::array<std::uint8_t, 32>& z) {
    if (digest.size() < 16) return false;
    z.fill(0);
    if (digest.size() >= 32) {
        std::copy_n(digest.begin(), 32, z.begin());
    } else {
        // Right-aligning keeps the big-endian value: a 20-byte digest fills z[12] to z[31] behind
        // 12 zero bytes left by the fill.
        std::copy(digest.begin(), digest.end(), z.begin() + static_cast<std::ptrdiff_t>(32 - digest.size()));
    }
    return true;
}

}  // namespace

hd::Derived<std::array<std::uint8_t, 64>> sign_ecdsa(std::span<const std::uint8_t, 32> secret,
                                                     std::span<const std::uint8_t> digest) {
    const secp256k1_context* ctx = secp256k1_ctx();
    // Refuses zero and values not below the group order.
    if (secp256k1_ec_seckey_verify(ctx, secret.data()) != 1) return SK_ERROR;
    std::array<std::uint8_t, 32> z{};
    if (!digest_to_z(digest, z)) return SIG_ERROR;
    secp256k1_ecdsa_signature sig;
    // NULL nonce function and data: RFC 6979 with no extra entropy. The result is low-s.
    if (secp256k1_ecdsa_sign(ctx, &sig, z.data(), secret.data(), nullptr, nullptr) != 1) return SIG_ERROR;
    std::array<std::uint8_t, 64> out{};
    secp256k1_ecdsa_signature_serialize_compact(ctx, out.data(), &sig);
    return out;
}

hd::Derived<std::array<std::uint8_t, 65>> sign_recoverable(std::span<const std::uint8_t, 32> secret,
                                                           std::span<const std::uint8_t> digest) {
    const secp256k1_context* ctx = secp256k1_ctx();
    if (secp256k1_ec_seckey_verify(ctx, secret.data()) != 1) return SK_ERROR;
    std::array<std::uint8_t, 32> z{};
    if (!digest_to_z(digest, z)) return SIG_ERROR;
    secp256k1_ecdsa_recoverable_signature sig;
    // The nonce inputs are the same as in sign_ecdsa, so r‖s is the same too; this variant also
    // yields the recovery id.
    if (secp256k1_ecdsa_sign_recoverable(ctx, &sig, z.data(), secret.data(), nullptr, nullptr) != 1) return SIG_ERROR;
    std::array<std::uint8_t, 65> out{};
    int recid = -1;
    secp256k1_ecdsa_recoverable_signature_serialize_compact(ctx, out.data(), &recid, &sig);
    if (recid < 0 || recid > 3) return SIG_ERROR;
    out[64] = static_cast<std::uint8_t>(recid);
    return out;
}

std::array<std::uint8_t, 64> sign_ed25519(std::span<const std::uint8_t, 32> secret,
                                          std::span<const std::uint8_t> message) {
    std::array<std::uint8_t, 32> pk{};
    SecretArray<64> sk;
    // libsodium signs with a 64-byte key made of seed and public key, so it is rebuilt here from
    // the seed on each call.
    crypto_sign_seed_keypair(pk.data(), sk.data(), secret.data());
    std::array<std::uint8_t, 64> sig{};
    crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), sk.data());
    return sig;
}

hd::Derived<std::array<std::uint8_t, 64>> sign_cardano(const hd::ExtendedKey& key,
                                                       std::span<const std::uint8_t> message) {
    // a = kL mod L; A = a·B.
    SecretArray<64> wide;
    // The reduction reads 64 bytes. The upper half stays zero from the constructor, so the
    // little-endian value is still kL.
    std::copy_n(key.data(), 32, wide.data());
    SecretArray<32> a;
    // B has order L, so reducing kL leaves the point a·B unchanged.
    crypto_core_ed25519_scalar_reduce(a.data(), wide.data());
    std::array<std::uint8_t, 32> pub{};
    if (crypto_scalarmult_ed25519_base_noclamp(pub.data(), a.data()) != 0) return SIG_ERROR;

    // r = SHA-512(kR ‖ message) mod L; R = r·B.
    SecretArray<64> r_wide;
    // kR takes the place of the second half of the hashed seed in RFC 8032. The nonce is thus
    // deterministic yet secret; the same r used for two different messages would reveal a.
    if (!sha512_parts(key.sub<32, 32>(), message, {}, r_wide.span())) return SIG_ERROR;
    SecretArray<32> r;
    crypto_core_ed25519_scalar_reduce(r.data(), r_wide.data());
    std::array<std::uint8_t, 64> sig{};
    if (crypto_scalarmult_ed25519_base_noclamp(sig.data(), r.data()) != 0) return SIG_ERROR;

    // h = SHA-512(R ‖ A ‖ message) mod L; S = r + h·a mod L.
    std::array<std::uint8_t, 64> h_wide{};
    // R already sits in the first half of sig. R, A and the message are what a verifier hashes
    // too, so h needs no self-wiping buffer, unlike r and h·a.
    if (!sha512_parts(std::span<const std::uint8_t>(sig.data(), 32), pub, message, h_wide)) return SIG_ERROR;
    std::array<std::uint8_t, 32> h{};
    crypto_core_ed25519_scalar_reduce(h.data(), h_wide.data());
    SecretArray<32> ha;
    crypto_core_ed25519_scalar_mul(ha.data(), h.data(), a.data());
    crypto_core_ed25519_scalar_add(sig.data() + 32, r.data(), ha.data());
    return sig;
}

}  // namespace qarn_wallet_lib::crypto
