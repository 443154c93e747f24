// BIP-32 hierarchical derivation over secp256k1.
#pragma once

#include "crypto/hd/keys.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace qarn_wallet_lib::crypto::hd {

inline constexpr std::uint32_t HARDENED = 0x80000000u;

/// Parses "m/44'/60'/0'/0/0": the segment "m" first, then decimal indices below
/// 2^31, an apostrophe marking a hardened one. The indices come back with the
/// hardened bit applied. None with a fault description on failure.
struct Bip32Path {
    std::vector<std::uint32_t> indices;
};
[[nodiscard]] std::variant<Bip32Path, std::string> parse_bip32_path(std::string_view path);

/// The extended key reached so far: secret and chain code.
struct Bip32Node {
    SecretArray<32> secret;
    SecretArray<32> chain_code;
    std::uint32_t depth = 0;
};

/// The master node of a seed (HMAC-SHA512 under "Bitcoin seed"); none when the
/// seed gives an invalid key.
[[nodiscard]] std::optional<Bip32Node> bip32_master(std::span<const std::uint8_t> seed);

/// One child step; none when the child key is invalid or the depth would pass 255.
[[nodiscard]] std::optional<Bip32Node> bip32_child(const Bip32Node& parent, std::uint32_t index);

/// The compressed public key of a secret; none for an invalid secret.
[[nodiscard]] std::optional<std::array<std::uint8_t, 33>> secp256k1_public_key(
    std::span<const std::uint8_t, 32> secret);

/// The key at `path` below the seed's master. Errors: "invalid path: <fault>"
/// for a path that does not parse, "derive: <fault>" for a child that cannot be derived.
[[nodiscard]] Derived<Secp256k1Key> bip32_derive(std::span<const std::uint8_t> seed, std::string_view path);

}  // namespace qarn_wallet_lib::crypto::hd
