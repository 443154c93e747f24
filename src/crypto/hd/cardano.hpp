// Cardano keys: the Icarus master key (CIP-0003) and BIP32-Ed25519 children
// along the CIP-1852 paths.
#pragma once

#include "crypto/hd/keys.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace qarn_wallet_lib::crypto::hd {

/// The Icarus master key of an entropy with an empty passphrase: PBKDF2-HMAC-SHA512
/// with an empty password, the entropy as salt, 4096 rounds, 96 bytes, then the clamp
/// (byte 0 AND 0xF8; byte 31 AND 0x1F OR 0x40).
[[nodiscard]] std::optional<ExtendedKey> cardano_icarus_master(std::span<const std::uint8_t> entropy);

/// BIP32-Ed25519 as Cardano uses it. "m" alone is the key itself; otherwise the
/// path begins "m/" and each segment is an unsigned decimal below 2^31, hardened
/// when it ends with "'", "H" or "h". Errors: "Invalid derivation path: <path>",
/// "Invalid path segment: <seg>", "Path segment out of range: <seg>".
[[nodiscard]] Derived<ExtendedKey> bip32_ed25519_derive(const ExtendedKey& key, std::string_view path);

/// kL·B as a 32-byte Ed25519 point (no hashing, no clamping of kL).
[[nodiscard]] std::array<std::uint8_t, 32> ed25519_extended_public_key(const ExtendedKey& key);

struct CardanoAccountKeys {
    ExtendedKey payment;  ///< goes on to signing
    std::array<std::uint8_t, 32> payment_public{};
    std::array<std::uint8_t, 32> stake_public{};
};

/// The payment key (m/1852'/1815'/{account}'/0/0) and the stake public key
/// (m/1852'/1815'/{account}'/2/0) of a phrase. "invalid mnemonic: <fault>" for a
/// phrase that is not a valid English mnemonic.
[[nodiscard]] Derived<CardanoAccountKeys> cardano_keys(std::string_view phrase, std::uint32_t account);

}  // namespace qarn_wallet_lib::crypto::hd
