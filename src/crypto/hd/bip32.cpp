/*
 * Turns a seed and a path into a secp256k1 key pair through a chain of HMAC-SHA512 steps.
 * bip32_derive parses the whole path before it touches the seed, builds the master node, then
 * replaces the node with its child once per index and computes the public key of the last one. The
 * single steps answer none on failure, and bip32_derive turns that into a DerivationError.
 */
#include "crypto/hd/bip32.hpp"

#include "crypto/primitives.hpp"
#include "crypto/secp256k1_context.hpp"

#include <algorithm>
#include <fmt/format.h>

#include <charconv>

namespace qarn_wallet_lib::crypto::hd {

namespace {
// Used as the HMAC key, with the seed as the message; a different text here would change every
// derived key.
constexpr std::string_view MASTER_KEY = "Bitcoin seed";
}

std::variant<Bip32Path, std::string> parse_bip32_path(std::string_view path) {
    Bip32Path out;
    std::size_t pos = 0;
    bool first = true;
    while (true) {
        const std::size_t end = std::min(path.find('/', pos), path.size());
        const std::string_view seg = path.substr(pos, end - pos);
        if (first) {
            if (seg != "m") return std::string("path must start with \"m\"");
            first = false;
        } else {
            std::string_view digits = seg;
            bool hardened = false;
            // An apostrophe is the only hardened mark accepted; "44h" fails the digit test below.
            if (!digits.empty() && digits.back() == '\'') {
                hardened = true;
                digits.remove_suffix(1);
            }
            // The position is 1-based and does not count "m", so "m/44'/x" reports position 2.
            if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
                return fmt::format("malformed segment at position {}", out.indices.size() + 1);
            }
            std::uint64_t value = 0;
            const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            // Values from 2^31 up are refused because that bit carries the hardened flag: 44'
            // becomes 0x8000002C. Numbers too large for 64 bits end here as well, through ec.
            if (ec != std::errc() || p != digits.data() + digits.size() || value >= HARDENED) {
                return fmt::format("index {} out of range", digits);
            }
            out.indices.push_back(static_cast<std::uint32_t>(value) | (hardened ? HARDENED : 0));
        }
        // The test comes before the step past the slash, so "m/" yields one more, empty segment
        // and is rejected, while plain "m" gives no indices.
        if (end == path.size()) break;
        pos = end + 1;
    }
    return out;
}

std::optional<Bip32Node> bip32_master(std::span<const std::uint8_t> seed) {
    SecretArray<64> i;
    if (!hmac_sha512(bytes_of(MASTER_KEY.data(), MASTER_KEY.size()), seed, i.span())) return std::nullopt;
    Bip32Node node;
    // The left half of the HMAC output becomes the secret and the right half the chain code.
    std::copy_n(i.data(), 32, node.secret.data());
    std::copy_n(i.data() + 32, 32, node.chain_code.data());
    // A secret of zero, or one not below the group order, is no valid key.
    if (secp256k1_ec_seckey_verify(secp256k1_ctx(), node.secret.data()) != 1) return std::nullopt;
    return node;
}

std::optional<std::array<std::uint8_t, 33>> secp256k1_public_key(std::span<const std::uint8_t, 32> secret) {
    secp256k1_pubkey pk;
    if (secp256k1_ec_pubkey_create(secp256k1_ctx(), &pk, secret.data()) != 1) return std::nullopt;
    std::array<std::uint8_t, 33> out{};
    // Goes in as the room available and comes back as the bytes written, 33 for the compressed
    // form.
    std::size_t len = out.size();
    secp256k1_ec_pubkey_serialize(secp256k1_ctx(), out.data(), &len, &pk, SECP256K1_EC_COMPRESSED);
    return out;
}

std::optional<Bip32Node> bip32_child(const Bip32Node& parent, std::uint32_t index) {
    if (parent.depth >= 255) return std::nullopt;
    // 33 bytes of key material followed by a 4-byte index.
    SecretArray<37> data;
    if (index & HARDENED) {
        // The zero byte pads the 32-byte secret to the length of a compressed public key. Since
        // the secret itself is hashed, hardened children cannot be derived from public data.
        data[0] = 0;
        std::copy_n(parent.secret.data(), 32, data.data() + 1);
    } else {
        const auto pub = secp256k1_public_key(parent.secret.span());
        if (!pub) return std::nullopt;
        std::copy(pub->begin(), pub->end(), data.data());
    }
    // The index is written big-endian: 0x8000002C becomes 80 00 00 2C.
    data[33] = static_cast<std::uint8_t>(index >> 24);
    data[34] = static_cast<std::uint8_t>(index >> 16);
    data[35] = static_cast<std::uint8_t>(index >> 8);
    data[36] = static_cast<std::uint8_t>(index);
    SecretArray<64> i;
    if (!hmac_sha512(parent.chain_code.span(), data.span(), i.span())) return std::nullopt;
    Bip32Node child;
    // The tweak is added in place, so the child starts as a copy of the parent's secret.
    child.secret = parent.secret;
    // child = IL + parent mod n; fails when IL >= n or the sum is zero (the child is invalid).
    if (secp256k1_ec_seckey_tweak_add(secp256k1_ctx(), child.secret.data(), i.data()) != 1) return std::nullopt;
    std::copy_n(i.data() + 32, 32, child.chain_code.data());
    child.depth = parent.depth + 1;
    return child;
}

Derived<Secp256k1Key> bip32_derive(std::span<const std::uint8_t> seed, std::string_view path) {
    auto parsed = parse_bip32_path(path);
    if (auto* err = std::get_if<std::string>(&parsed)) return DerivationError{"invalid path: " + *err};
    const auto& indices = std::get<Bip32Path>(parsed).indices;
    // Checked up front to give a fault of its own; otherwise bip32_child would stop at depth 255
    // and be reported as an invalid child key.
    if (indices.size() > 255) return DerivationError{"derive: maximum depth exceeded"};
    auto node = bip32_master(seed);
    if (!node) return DerivationError{"derive: invalid master key"};
    for (const std::uint32_t index : indices) {
        auto next = bip32_child(*node, index);
        // An invalid child ends the derivation; moving on to the next index would silently give a
        // key for another path.
        if (!next) return DerivationError{"derive: invalid child key"};
        node = std::move(next);
    }
    // For the path "m" the loop does not run and this is the master key itself.
    const auto pub = secp256k1_public_key(node->secret.span());
    if (!pub) return DerivationError{"derive: invalid child key"};
    Secp256k1Key key;
    key.secret = node->secret;
    key.public_key = *pub;
    return key;
}

}  // namespace qarn_wallet_lib::crypto::hd
