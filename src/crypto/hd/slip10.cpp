/*
 * Derives Ed25519 keys down a hardened path. The whole path is parsed into indices before any key
 * material is computed, so a bad segment fails without touching the seed. One 64-byte node is then
 * overwritten level by level with HMAC-SHA512, and its left half ends up as the private key.
 */
#include "crypto/hd/slip10.hpp"

#include "crypto/primitives.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <sodium.h>

#include <vector>

namespace qarn_wallet_lib::crypto::hd {

namespace {
constexpr std::string_view MASTER_KEY = "ed25519 seed";

// Reads an unsigned 32-bit decimal the way the derivation reports faults.
std::variant<std::uint32_t, std::string_view> parse_u32(std::string_view digits) {
    if (digits.empty()) return std::string_view("cannot parse integer from empty string");
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::string_view("invalid digit found in string");
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so the 64-bit value can't wrap however long the text is:
        // 4294967295 passes, 4294967296 fails.
        if (value > 0xFFFFFFFFull) return std::string_view("number too large to fit in target type");
    }
    return static_cast<std::uint32_t>(value);
}
}  // namespace

std::array<std::uint8_t, 32> ed25519_public_key(std::span<const std::uint8_t, 32> secret) {
    std::array<std::uint8_t, 32> pk{};
    SecretArray<64> sk;
    crypto_sign_seed_keypair(pk.data(), sk.data(), secret.data());
    return pk;
}

Derived<Ed25519Key> slip10_ed25519_derive(std::span<const std::uint8_t> seed, std::string_view path) {
    std::string_view rest = path;
    while (!rest.empty() && rest.front() == 'm') rest.remove_prefix(1);
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    std::vector<std::uint32_t> indices;
    // With "44'/0'" (6 characters) the segments start at 0 and 4, then pos becomes 7 and the loop
    // ends. An empty rest gives one empty segment, which is skipped, so "m" answers the master
    // key.
    for (std::size_t pos = 0; pos <= rest.size();) {
        const std::size_t end = std::min(rest.find('/', pos), rest.size());
        const std::string_view seg = rest.substr(pos, end - pos);
        pos = end + 1;
        if (seg.empty()) continue;
        if (seg.back() != '\'') {
            return DerivationError{fmt::format("ed25519 SLIP-0010 segments must be hardened (got '{}')", seg)};
        }
        auto value = parse_u32(seg.substr(0, seg.size() - 1));
        if (auto* fault = std::get_if<std::string_view>(&value)) {
            return DerivationError{fmt::format("invalid path segment '{}': {}", seg, *fault)};
        }
        const std::uint32_t v = std::get<std::uint32_t>(value);
        // parse_u32 admits values up to 2^32 - 1, but the top bit marks hardening; from 2^31
        // upwards the addition below would wrap.
        if (v >= 0x80000000u) return DerivationError{fmt::format("path segment '{}' out of range", seg)};
        indices.push_back(v);
    }

    SecretArray<64> node;  // key (left half) and chain code (right half)
    if (!hmac_sha512(bytes_of(MASTER_KEY.data(), MASTER_KEY.size()), seed, node.span())) {
        return DerivationError{"derive: HMAC failure"};
    }
    SecretArray<37> data;
    SecretArray<32> chain;
    for (const std::uint32_t i : indices) {
        // Segment 44' becomes 0x8000002C and is written big-endian as 80 00 00 2C.
        const std::uint32_t hi = i + 0x80000000u;
        data[0] = 0;
        std::copy_n(node.data(), 32, data.data() + 1);
        data[33] = static_cast<std::uint8_t>(hi >> 24);
        data[34] = static_cast<std::uint8_t>(hi >> 16);
        data[35] = static_cast<std::uint8_t>(hi >> 8);
        data[36] = static_cast<std::uint8_t>(hi);
        // The HMAC writes its output over node, so its key comes from a copy of the chain code and
        // not from the buffer being overwritten.
        std::copy_n(node.data() + 32, 32, chain.data());
        if (!hmac_sha512(chain.span(), data.span(), node.span())) return DerivationError{"derive: HMAC failure"};
    }
    Ed25519Key key;
    std::copy_n(node.data(), 32, key.secret.data());
    key.public_key = ed25519_public_key(key.secret.span());
    return key;
}

}  // namespace qarn_wallet_lib::crypto::hd
