// SLIP-0010 derivation for Ed25519 (hardened segments only).
#pragma once

#include "crypto/hd/keys.hpp"

#include <span>
#include <string_view>

namespace qarn_wallet_lib::crypto::hd {

/// The key at `path` below the seed's master (HMAC-SHA512 under "ed25519 seed").
/// Path reading: leading "m" characters, then leading "/" characters are
/// stripped, the rest is split at "/" and empty segments are skipped. Every
/// segment must end with an apostrophe and hold an unsigned decimal below 2^31.
/// Errors quote the segment as written:
///   "ed25519 SLIP-0010 segments must be hardened (got '<seg>')",
///   "invalid path segment '<seg>': <fault>", "path segment '<seg>' out of range".
[[nodiscard]] Derived<Ed25519Key> slip10_ed25519_derive(std::span<const std::uint8_t> seed, std::string_view path);

/// The RFC 8032 public key of a 32-byte private key.
[[nodiscard]] std::array<std::uint8_t, 32> ed25519_public_key(std::span<const std::uint8_t, 32> secret);

}  // namespace qarn_wallet_lib::crypto::hd
