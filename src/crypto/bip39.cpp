/*
 * Converts between recovery phrases, entropy and seeds by moving bits between 11-bit word indices
 * and bytes. Typed text has to pass through normalize_phrase first, because the later steps split
 * and hash exactly the bytes they are given. Generation draws random entropy and hands it to
 * entropy_to_mnemonic, which adds the checksum that mnemonic_to_entropy verifies on the way back.
 * seed_from_phrase checks nothing, so validation must come before it.
 */
#include "crypto/bip39.hpp"

#include "crypto/primitives.hpp"
#include "util/unicode_text.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>

namespace qarn_wallet_lib::crypto::bip39 {

namespace {

// Each count is a multiple of 3, so count * 11 bits divide into whole entropy bytes plus count / 3
// checksum bits.
constexpr std::array<std::size_t, 5> WORD_COUNTS = {12, 15, 18, 21, 24};

}  // namespace

std::optional<std::uint16_t> word_index(std::string_view word) noexcept {
    // The binary search depends on the list staying in ascending byte order, which is how
    // string_view compares.
    const auto it = std::lower_bound(ENGLISH_WORDLIST.begin(), ENGLISH_WORDLIST.end(), word);
    // lower_bound gives the first entry not below the word, so "aban" lands on "abandon"; the
    // equality test rejects such near hits.
    if (it == ENGLISH_WORDLIST.end() || *it != word) return std::nullopt;
    return static_cast<std::uint16_t>(it - ENGLISH_WORDLIST.begin());
}

util::SecretString normalize_phrase(std::string_view text) {
    util::SecretString out;
    std::string& o = out.mut();
    // The result is never longer than the input, so this one allocation is the only one.
    o.reserve(text.size());
    // White space only sets this flag, and the space is written when the next kept character
    // arrives. Runs therefore collapse and trailing space vanishes: "  Abandon   ABOUT " becomes
    // "abandon about".
    bool pending_space = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const util::Utf8Sequence seq = util::read_utf8_sequence(text, i);
        if (!seq.valid) {
            // A broken byte: keep it so the phrase cannot validate by accident.
            if (pending_space && !o.empty()) o.push_back(' ');
            pending_space = false;
            o.push_back(text[i]);
            // Only one byte is skipped, so decoding resumes at the very next byte.
            ++i;
            continue;
        }
        const char32_t cp = seq.scalar;
        const std::size_t len = seq.length;
        if (util::is_unicode_white_space(cp)) {
            pending_space = true;
            i += len;
            continue;
        }
        if (pending_space && !o.empty()) o.push_back(' ');
        pending_space = false;
        // The Kelvin sign shrinks from three bytes to one, which keeps the output within the
        // reserved size.
        if (cp == 0x212A) {
            o.push_back('k');
        } else if (cp >= 'A' && cp <= 'Z') {
            o.push_back(static_cast<char>(cp - 'A' + 'a'));
        } else {
            o.append(text.substr(i, len));
        }
        i += len;
    }
    return out;
}

std::string MnemonicError::description() const {
    switch (kind) {
        case Kind::WordCount: return fmt::format("invalid number of words: {}", count);
        case Kind::UnknownWord: return fmt::format("unknown word at position {}", position);
        case Kind::Checksum: return "invalid checksum";
    }
    return "invalid checksum";
}

// Works in two passes, so a wrong word count is reported before any unknown word; the second pass
// packs the indices into a bit string.
std::variant<util::SecretBytes, MnemonicError> mnemonic_to_entropy(std::string_view normalized) {
    // Count the words first (split at single spaces; empty pieces are skipped).
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < normalized.size();) {
        // After the last word find gives npos; clamping it to the size makes pos step past the end
        // and stops the loop.
        const std::size_t end = std::min(normalized.find(' ', pos), normalized.size());
        if (end > pos) ++count;
        pos = end + 1;
    }
    if (std::find(WORD_COUNTS.begin(), WORD_COUNTS.end(), count) == WORD_COUNTS.end()) {
        return MnemonicError{MnemonicError::Kind::WordCount, count, 0};
    }
    // 11 bits a word: entropy bits = count * 32 / 3, checksum bits = count / 3.
    const std::size_t total_bits = count * 11;
    // For 12 words: 132 bits, 4 of them checksum, 16 entropy bytes and a 17-byte buffer. For 24
    // words: 264 bits, 8, 32 and 33.
    const std::size_t checksum_bits = count / 3;
    const std::size_t entropy_len = (total_bits - checksum_bits) / 8;
    // The packing below only sets one bits, so it relies on this buffer starting out as zeros.
    util::SecretBytes bits((total_bits + 7) / 8);
    std::size_t word_no = 0;
    for (std::size_t pos = 0; pos < normalized.size();) {
        const std::size_t end = std::min(normalized.find(' ', pos), normalized.size());
        if (end > pos) {
            const auto idx = word_index(normalized.substr(pos, end - pos));
            if (!idx) return MnemonicError{MnemonicError::Kind::UnknownWord, 0, word_no + 1};
            for (std::size_t b = 0; b < 11; ++b) {
                if ((*idx >> (10 - b)) & 1) {
                    const std::size_t bit = word_no * 11 + b;
                    // Bits go in most significant first: the top bit of the second word is bit 11,
                    // which is byte 1 under mask 0x80 >> 3 = 0x10.
                    bits[bit / 8] = static_cast<std::uint8_t>(bits[bit / 8] | (0x80 >> (bit % 8)));
                }
            }
            ++word_no;
        }
        pos = end + 1;
    }
    util::SecretBytes entropy(std::span<const std::uint8_t>(bits.data(), entropy_len));
    std::array<std::uint8_t, 32> hash{};
    sha256(entropy.span(), hash);
    // The checksum is the first `checksum_bits` bits of the hash (at most 8).
    const std::uint8_t mask = static_cast<std::uint8_t>(0xFF << (8 - checksum_bits));
    // The checksum sits at the top of the byte after the entropy. With 12 words the mask is 0xF0,
    // which ignores the four padding bits; with 24 it is 0xFF.
    const bool ok = (bits[entropy_len] & mask) == (hash[0] & mask);
    // The hash is derived from secret entropy and a plain array does not clear itself, so it is
    // wiped before either return.
    util::wipe(hash.data(), hash.size());
    if (!ok) return MnemonicError{MnemonicError::Kind::Checksum, 0, 0};
    return entropy;
}

std::optional<util::SecretString> entropy_to_mnemonic(std::span<const std::uint8_t> entropy) {
    const std::size_t n = entropy.size();
    if (n < 16 || n > 32 || n % 4 != 0) return std::nullopt;
    util::SecretBytes bits(n + 1);
    std::copy(entropy.begin(), entropy.end(), bits.data());
    std::array<std::uint8_t, 32> hash{};
    sha256(entropy, hash);
    // A whole hash byte is appended, but the loop below reads only its top n / 4 bits.
    bits[n] = hash[0];
    util::wipe(hash.data(), hash.size());
    // 16 bytes give (128 + 4) / 11 = 12 words, and 32 bytes give (256 + 8) / 11 = 24.
    const std::size_t words = (n * 8 + n / 4) / 11;
    util::SecretString out;
    // Nine characters a word cover the longest list entry, eight letters, and a space, so
    // appending does not move the phrase to a new buffer.
    out.mut().reserve(words * 9);
    for (std::size_t w = 0; w < words; ++w) {
        std::uint32_t idx = 0;
        for (std::size_t b = 0; b < 11; ++b) {
            const std::size_t bit = w * 11 + b;
            // Eleven bits are shifted in, top bit first, so idx stays at or below 2047 and within
            // the list.
            idx = (idx << 1) | ((bits[bit / 8] >> (7 - bit % 8)) & 1u);
        }
        if (w != 0) out.mut().push_back(' ');
        out.mut().append(ENGLISH_WORDLIST[idx]);
        idx = 0;
    }
    return out;
}

std::optional<util::SecretString> generate_mnemonic(std::uint32_t word_count) {
    if (std::find(WORD_COUNTS.begin(), WORD_COUNTS.end(), word_count) == WORD_COUNTS.end()) return std::nullopt;
    // The static runs sodium_init once, even with concurrent callers. It answers 1 when the
    // library is already initialised, hence the test for >= 0.
    static const bool ready = sodium_init() >= 0;
    if (!ready) return std::nullopt;
    // Multiplying before dividing keeps this exact: 12 * 4 / 3 = 16 bytes, 24 * 4 / 3 = 32.
    util::SecretBytes entropy(word_count * 4 / 3);
    randombytes_buf(entropy.data(), entropy.size());
    return entropy_to_mnemonic(entropy.span());
}

util::SecretBytes seed_from_phrase(std::string_view normalized, std::string_view passphrase) {
    // The salt contains the passphrase, so it is held as a secret too.
    util::SecretString salt;
    salt.mut().reserve(8 + passphrase.size());
    salt.mut().append("mnemonic");
    salt.mut().append(passphrase);
    util::SecretBytes seed(64);
    if (!pbkdf2_sha512(bytes_of(normalized.data(), normalized.size()), bytes_of(salt.c_str(), salt.size()), 2048,
                       seed.span())) {
        return {};
    }
    return seed;
}

}  // namespace qarn_wallet_lib::crypto::bip39
