/*
 * Derives Cardano payment and stake keys from a phrase, using BIP32-Ed25519 with an Icarus master
 * key. cardano_keys recovers the entropy, stretches it into the master, and walks two paths from
 * that same master. An extended key is 96 bytes, with kL at offset 0, kR at 32 and the chain code
 * at 64, and the functions here index into it by those offsets. Child steps add to kL and kR as
 * plain integers, and the scalar is reduced only when a public key is computed.
 */
#include "crypto/hd/cardano.hpp"

#include "crypto/hd/seed.hpp"
#include "crypto/primitives.hpp"
#include "security/signer_networks.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <sodium.h>

#include <vector>

namespace qarn_wallet_lib::crypto::hd {

namespace {

// a += b over 32 little-endian bytes, modulo 2^256.
void add_le(std::uint8_t* a, const std::uint8_t* b) noexcept {
    // Example: 0xFF + 0x01 gives 0x100, so the byte becomes 0 and 1 is carried. The carry out of
    // the last byte is dropped.
    unsigned carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        const unsigned sum = a[i] + b[i] + carry;
        a[i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
}

// kL·B. Reducing kL modulo the group order first gives the same point and keeps
// libsodium's no-clamp multiplication away from its top-bit rule.
bool scalar_base(const std::uint8_t* kl, std::uint8_t* out) noexcept {
    // The reduction takes 64 bytes, so kL fills the low half; the high half has to be zero for the
    // result to be kL modulo the order.
    SecretArray<64> wide;
    std::copy_n(kl, 32, wide.data());
    SecretArray<32> reduced;
    crypto_core_ed25519_scalar_reduce(reduced.data(), wide.data());
    // libsodium reports failure when the reduced scalar is zero.
    return crypto_scalarmult_ed25519_base_noclamp(out, reduced.data()) == 0;
}

std::variant<std::uint32_t, DerivationError> parse_segment(std::string_view seg) {
    std::string_view digits = seg;
    bool hardened = false;
    // Unlike the secp256k1 path parser, this one takes H and h as hardened marks as well as the
    // apostrophe.
    if (!digits.empty() && (digits.back() == '\'' || digits.back() == 'H' || digits.back() == 'h')) {
        hardened = true;
        digits.remove_suffix(1);
    }
    std::uint64_t value = 0;
    bool ok = !digits.empty();
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            ok = false;
            break;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after each digit keeps the 64-bit value from overflowing on long input. It also
        // splits the faults: 4294967296 is reported as invalid here, 2147483648 as out of range
        // below.
        if (value > 0xFFFFFFFFull) {
            ok = false;
            break;
        }
    }
    if (!ok) return DerivationError{fmt::format("Invalid path segment: {}", seg)};
    if (value >= 0x80000000ull) return DerivationError{fmt::format("Path segment out of range: {}", seg)};
    return static_cast<std::uint32_t>(value) + (hardened ? 0x80000000u : 0u);
}

bool child(const ExtendedKey& parent, std::uint32_t index, ExtendedKey& out) {
    // The index is hashed little-endian, the reverse of the byte order in secp256k1 BIP-32.
    std::array<std::uint8_t, 4> idx = {static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8),
                                       static_cast<std::uint8_t>(index >> 16), static_cast<std::uint8_t>(index >> 24)};
    const auto chain = parent.sub<64, 32>();
    SecretArray<69> data;  // tag, then kL||kR (64) or A (32), then the index
    std::size_t len = 0;
    SecretArray<64> z;
    SecretArray<64> c;
    const bool hardened = (index & 0x80000000u) != 0;
    if (hardened) {
        std::copy_n(parent.data(), 64, data.data() + 1);
        std::copy(idx.begin(), idx.end(), data.data() + 65);
        len = 69;
    } else {
        // The public key goes in at offset 1, leaving room for the tag, and the message is 1 + 32
        // + 4 = 37 bytes.
        if (!scalar_base(parent.data(), data.data() + 1)) return false;
        std::copy(idx.begin(), idx.end(), data.data() + 33);
        len = 37;
    }
    // This is a view of data, so changing the tag in data[0] is enough to make the second message.
    // Tags 0x00 and 0x02 produce the key material, 0x01 and 0x03 the chain code.
    const std::span<const std::uint8_t> msg(data.data(), len);
    data[0] = hardened ? 0x00 : 0x02;
    if (!hmac_sha512(chain, msg, z.span())) return false;
    data[0] = hardened ? 0x01 : 0x03;
    if (!hmac_sha512(chain, msg, c.span())) return false;

    // kL' = kL + 8·ZL[0..28], kR' = kR + ZR, both modulo 2^256 (no reduction by the group order).
    SecretArray<32> zl8;
    unsigned carry = 0;
    for (std::size_t i = 0; i < 28; ++i) {
        // Shifting left by 3 multiplies by 8: a byte of 0xFF with no carry gives 0x7F8, so 0xF8 is
        // stored and 7 carried. The multiple of 8 leaves the low three bits of kL unchanged.
        const unsigned v = (static_cast<unsigned>(z[i]) << 3) + carry;
        zl8[i] = static_cast<std::uint8_t>(v);
        carry = v >> 8;
    }
    // The product of 28 bytes can spill into a 29th; the bytes above it must be zero for the
    // addition.
    zl8[28] = static_cast<std::uint8_t>(carry);
    // out is written only after both HMACs have succeeded, and it starts as the parent so that the
    // additions build on its kL and kR.
    out = parent;
    add_le(out.data(), zl8.data());
    add_le(out.data() + 32, z.data() + 32);
    // Only the right half of c is used, as the new chain code.
    std::copy_n(c.data() + 32, 32, out.data() + 64);
    return true;
}

}  // namespace

std::optional<ExtendedKey> cardano_icarus_master(std::span<const std::uint8_t> entropy) {
    ExtendedKey key;
    // The password is empty and the entropy serves as the salt, with 4096 rounds producing all 96
    // bytes at once.
    if (!pbkdf2_sha512({}, entropy, 4096, std::span<std::uint8_t>(key.data(), 96))) return std::nullopt;
    // Clears the low three bits, making kL a multiple of 8.
    key[0] &= 0xF8;
    // Drops the top three bits and sets the second highest, so 0xFF becomes 0x5F. The cleared
    // third-highest bit leaves headroom for the amounts that child steps add.
    key[31] = static_cast<std::uint8_t>((key[31] & 0x1F) | 0x40);
    return key;
}

Derived<ExtendedKey> bip32_ed25519_derive(const ExtendedKey& key, std::string_view path) {
    if (path == "m") return key;
    if (!path.starts_with("m/")) return DerivationError{fmt::format("Invalid derivation path: {}", path)};
    std::vector<std::uint32_t> indices;
    const std::string_view rest = path.substr(2);
    // Every segment is parsed before any key is derived, so a bad one costs no derivation work. A
    // trailing slash leaves an empty segment, which parse_segment rejects.
    for (std::size_t pos = 0;;) {
        const std::size_t end = std::min(rest.find('/', pos), rest.size());
        auto parsed = parse_segment(rest.substr(pos, end - pos));
        if (auto* err = std::get_if<DerivationError>(&parsed)) return std::move(*err);
        indices.push_back(std::get<std::uint32_t>(parsed));
        if (end == rest.size()) break;
        pos = end + 1;
    }
    ExtendedKey current = key;
    ExtendedKey next;
    for (const std::uint32_t index : indices) {
        if (!child(current, index, next)) return DerivationError{"derive: child key failure"};
        current = next;
    }
    return current;
}

std::array<std::uint8_t, 32> ed25519_extended_public_key(const ExtendedKey& key) {
    std::array<std::uint8_t, 32> out{};
    (void)scalar_base(key.data(), out.data());
    return out;
}

Derived<CardanoAccountKeys> cardano_keys(std::string_view phrase, std::uint32_t account) {
    auto entropy = mnemonic_to_entropy(phrase);
    if (auto* err = std::get_if<DerivationError>(&entropy)) return std::move(*err);
    // The master comes from the entropy rather than the 64-byte BIP-39 seed, so no passphrase
    // enters into it.
    auto master = cardano_icarus_master(std::get<util::SecretBytes>(entropy).span());
    if (!master) return DerivationError{"derive: master key failure"};
    auto payment = bip32_ed25519_derive(*master, security::signer_networks::cardano_payment_path(account));
    if (auto* err = std::get_if<DerivationError>(&payment)) return std::move(*err);
    auto stake = bip32_ed25519_derive(*master, security::signer_networks::cardano_stake_path(account));
    if (auto* err = std::get_if<DerivationError>(&stake)) return std::move(*err);
    CardanoAccountKeys keys;
    keys.payment = std::get<ExtendedKey>(payment);
    keys.payment_public = ed25519_extended_public_key(keys.payment);
    // Only the public half of the stake key is handed back; the payment key is returned with its
    // secret.
    keys.stake_public = ed25519_extended_public_key(std::get<ExtendedKey>(stake));
    return keys;
}

}  // namespace qarn_wallet_lib::crypto::hd
