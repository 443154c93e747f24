// BIP-39 recovery phrases over the English word list: normalisation, checksum
// validation, generation from entropy, and the 64-byte seed.
//
// Every phrase, entropy and seed lives in a self-wiping buffer; nothing here
// copies a phrase into a plain string, logs it, or keeps it after returning.
// Fault descriptions never quote the words of a phrase.
#pragma once

#include "util/secure.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace qarn_wallet_lib::crypto::bip39 {

/// The 2048 English words in ascending order (generated from bip39_english.txt).
extern const std::array<std::string_view, 2048> ENGLISH_WORDLIST;

/// The word's index in the English list, or none.
[[nodiscard]] std::optional<std::uint16_t> word_index(std::string_view word) noexcept;

/// Trims, lower-cases and re-joins a phrase: leading and trailing white space
/// removed, the text split at runs of Unicode white space and joined with single
/// spaces. Lower-casing maps ASCII capitals and U+212A KELVIN SIGN (the only
/// non-ASCII character whose lower case is an ASCII letter); every other
/// character is left as it is, which can never form an English word anyway.
/// Invalid UTF-8 bytes are kept and make the phrase fail validation later.
[[nodiscard]] util::SecretString normalize_phrase(std::string_view text);

/// Why a phrase is not a valid English mnemonic.
struct MnemonicError {
    enum class Kind : std::uint8_t { WordCount, UnknownWord, Checksum };
    Kind kind;
    std::size_t count = 0;     ///< WordCount: the number of words found
    std::size_t position = 0;  ///< UnknownWord: 1-based position of the first unknown word

    /// "invalid number of words: 13", "unknown word at position 4", "invalid checksum".
    [[nodiscard]] std::string description() const;
    bool operator==(const MnemonicError&) const = default;
};

/// Parses an already normalised phrase: 12, 15, 18, 21 or 24 known words whose
/// checksum matches. Answers the entropy (16 to 32 bytes).
[[nodiscard]] std::variant<util::SecretBytes, MnemonicError> mnemonic_to_entropy(std::string_view normalized);

/// The phrase of 16, 20, 24, 28 or 32 bytes of entropy (words joined by single
/// spaces); none for any other length.
[[nodiscard]] std::optional<util::SecretString> entropy_to_mnemonic(std::span<const std::uint8_t> entropy);

/// A fresh phrase of 12, 15, 18, 21 or 24 words from the system's secure
/// generator; none for another count.
[[nodiscard]] std::optional<util::SecretString> generate_mnemonic(std::uint32_t word_count);

/// The BIP-39 seed: PBKDF2-HMAC-SHA512 of the phrase with the salt "mnemonic" +
/// passphrase, 2048 rounds, 64 bytes. The phrase is used as given (normalise and
/// validate first). Empty only if the cryptographic library fails.
[[nodiscard]] util::SecretBytes seed_from_phrase(std::string_view normalized, std::string_view passphrase = {});

}  // namespace qarn_wallet_lib::crypto::bip39
