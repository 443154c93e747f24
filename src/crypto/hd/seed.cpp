/*
 * Turns a recovery phrase into either its BIP-39 entropy or its 64-byte seed, the two starting
 * points for key derivation. Both functions normalise the phrase first and validate the normalised
 * text, and a fault comes back as a DerivationError value.
 */
#include "crypto/hd/seed.hpp"

#include "crypto/bip39.hpp"

namespace qarn_wallet_lib::crypto::hd {

Derived<util::SecretBytes> mnemonic_to_entropy(std::string_view phrase) {
    const util::SecretString normalized = bip39::normalize_phrase(phrase);
    auto parsed = bip39::mnemonic_to_entropy(normalized.view());
    if (auto* err = std::get_if<bip39::MnemonicError>(&parsed)) {
        return DerivationError{"invalid mnemonic: " + err->description()};
    }
    return std::move(std::get<util::SecretBytes>(parsed));
}

Derived<util::SecretBytes> mnemonic_to_seed(std::string_view phrase) {
    const util::SecretString normalized = bip39::normalize_phrase(phrase);
    // BIP-39 stretches the seed from the words, not from the entropy, so this result serves only
    // as the validity check.
    auto parsed = bip39::mnemonic_to_entropy(normalized.view());
    if (auto* err = std::get_if<bip39::MnemonicError>(&parsed)) {
        return DerivationError{"invalid mnemonic: " + err->description()};
    }
    util::SecretBytes seed = bip39::seed_from_phrase(normalized.view());
    if (seed.size() != 64) return DerivationError{"invalid mnemonic: seed computation failed"};
    return seed;
}

}  // namespace qarn_wallet_lib::crypto::hd
