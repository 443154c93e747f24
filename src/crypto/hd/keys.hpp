// Key types of the hierarchical derivations and their shared error.
#pragma once

#include "crypto/secret_array.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <variant>

namespace qarn_wallet_lib::crypto::hd {

/// A derivation failure; `message` is the text the signer answers ("invalid path: ...").
struct DerivationError {
    std::string message;
    bool operator==(const DerivationError&) const = default;
};

template <class T>
using Derived = std::variant<T, DerivationError>;

/// A secp256k1 key: the secret scalar and its SEC 1 compressed public key.
struct Secp256k1Key {
    SecretArray<32> secret;
    std::array<std::uint8_t, 33> public_key{};
};

/// An Ed25519 key: the RFC 8032 private key (seed) and its public key.
struct Ed25519Key {
    SecretArray<32> secret;
    std::array<std::uint8_t, 32> public_key{};
};

/// A BIP32-Ed25519 extended key: kL (little-endian scalar), kR, chain code.
using ExtendedKey = SecretArray<96>;

}  // namespace qarn_wallet_lib::crypto::hd
