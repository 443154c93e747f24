// From a stored recovery phrase to what the derivations start from.
#pragma once

#include "crypto/hd/keys.hpp"
#include "util/secure.hpp"

#include <string_view>

namespace qarn_wallet_lib::crypto::hd {

/// Normalises and validates the phrase (English list only) and answers its
/// 64-byte BIP-39 seed with an empty passphrase. A phrase that is not a valid
/// mnemonic is "invalid mnemonic: <fault>".
[[nodiscard]] Derived<util::SecretBytes> mnemonic_to_seed(std::string_view phrase);

/// Normalises and validates the phrase as `mnemonic_to_seed` does and answers
/// its BIP-39 entropy (16 to 32 bytes) instead of the seed.
[[nodiscard]] Derived<util::SecretBytes> mnemonic_to_entropy(std::string_view phrase);

}  // namespace qarn_wallet_lib::crypto::hd
