// The signature schemes of the signer. The signer signs bytes the page
// computed; nothing here hashes or parses a transaction (only Ed25519 hashes
// its message, as RFC 8032 defines).
#pragma once

#include "crypto/hd/keys.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace qarn_wallet_lib::crypto {

/// ECDSA over secp256k1 on a prehashed message: r‖s (64 bytes, low s).
/// The digest becomes the 32-byte z: fewer than 16 bytes fail ("sig: signature
/// error"), 16 to 31 are left-padded with zeros, more than 32 are cut to the first
/// 32. The nonce is RFC 6979 (HMAC-SHA256, no extra data), so signing is deterministic.
/// An invalid secret fails with "sk: invalid secret key".
[[nodiscard]] hd::Derived<std::array<std::uint8_t, 64>> sign_ecdsa(std::span<const std::uint8_t, 32> secret,
                                                                   std::span<const std::uint8_t> digest);

/// As `sign_ecdsa`, followed by the recovery id byte (0 to 3, no offset).
[[nodiscard]] hd::Derived<std::array<std::uint8_t, 65>> sign_recoverable(std::span<const std::uint8_t, 32> secret,
                                                                         std::span<const std::uint8_t> digest);

/// Pure Ed25519 (RFC 8032, no prehash, no context) of a message of any length.
[[nodiscard]] std::array<std::uint8_t, 64> sign_ed25519(std::span<const std::uint8_t, 32> secret,
                                                        std::span<const std::uint8_t> message);

/// Ed25519 with a BIP32-Ed25519 extended key: the nonce comes from kR, the key
/// scalar is kL itself. Verifies as plain Ed25519 under kL·B.
[[nodiscard]] hd::Derived<std::array<std::uint8_t, 64>> sign_cardano(const hd::ExtendedKey& key,
                                                                     std::span<const std::uint8_t> message);

}  // namespace qarn_wallet_lib::crypto
