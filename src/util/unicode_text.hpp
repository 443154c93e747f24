// UTF-8 decoding, encoding and repair, and Unicode White_Space trimming, header-only.
//
// Two ways of treating a broken sequence live here, because callers need both:
// - `next_utf8_scalar` reads it as U+FFFD and moves on by one byte (a count of
//   "characters" where every stray byte counts as one);
// - `replace_invalid_utf8` replaces each maximal subpart by one U+FFFD, as the
//   Encoding Standard's UTF-8 decoder (and so a browser) does.
// `read_utf8_sequence` answers both: whether the sequence is valid and, for a
// broken one, the length of its maximal subpart.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qarn_wallet_lib::util {

/// U+FFFD REPLACEMENT CHARACTER in UTF-8.
inline constexpr std::string_view UTF8_REPLACEMENT = "\xEF\xBF\xBD";

/// The 25 code points of Unicode's White_Space property.
[[nodiscard]] constexpr bool is_unicode_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

/// One UTF-8 sequence as read by `read_utf8_sequence`.
struct Utf8Sequence {
    char32_t scalar;     ///< the scalar value; U+FFFD when the sequence is broken
    std::size_t length;  ///< bytes: the whole sequence, or a broken one's maximal subpart (1 to 3)
    bool valid;
};

/// Reads the UTF-8 sequence that starts at `s[i]` (`i` must be inside `s`). An
/// overlong form, a surrogate, a value above U+10FFFF, a byte that cannot start a
/// sequence and a sequence cut short are broken. A broken sequence's length is its
/// maximal subpart: the lead byte and the continuation bytes that could still have
/// completed it, so the first byte that cannot continue it starts the next one.
[[nodiscard]] constexpr Utf8Sequence read_utf8_sequence(std::string_view s, std::size_t i) noexcept {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t len = 0;
    char32_t cp = 0;
    // The range of the second byte rules out overlong forms, surrogates and values
    // above U+10FFFF before they are decoded.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {0xFFFD, 1, false};
    }
    for (std::size_t k = 1; k < len; ++k) {
        if (i + k >= s.size()) return {0xFFFD, k, false};
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (b < lo || b > hi) return {0xFFFD, k, false};
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, len, true};
}

/// Decodes the UTF-8 scalar at `s[i]` and advances `i`. A broken sequence decodes
/// as U+FFFD and advances one byte.
[[nodiscard]] constexpr char32_t next_utf8_scalar(std::string_view s, std::size_t& i) noexcept {
    const Utf8Sequence seq = read_utf8_sequence(s, i);
    i += seq.valid ? seq.length : 1;
    return seq.scalar;
}

/// Appends the UTF-8 form of the scalar value `cp`.
inline void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

/// True when all of `s` is well-formed UTF-8.
[[nodiscard]] constexpr bool is_valid_utf8(std::string_view s) noexcept {
    for (std::size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const Utf8Sequence seq = read_utf8_sequence(s, i);
        if (!seq.valid) return false;
        i += seq.length;
    }
    return true;
}

/// `s` with each maximal invalid subpart replaced by U+FFFD.
[[nodiscard]] inline std::string replace_invalid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            out.push_back(s[i]);
            ++i;
            continue;
        }
        const Utf8Sequence seq = read_utf8_sequence(s, i);
        if (seq.valid)
            out.append(s.substr(i, seq.length));
        else
            out += UTF8_REPLACEMENT;
        i += seq.length;
    }
    return out;
}

/// `s` without its leading Unicode White_Space.
[[nodiscard]] constexpr std::string_view trim_leading_unicode_white_space(std::string_view s) noexcept {
    std::size_t start = 0;
    while (start < s.size()) {
        const Utf8Sequence seq = read_utf8_sequence(s, start);
        if (!seq.valid || !is_unicode_white_space(seq.scalar)) break;
        start += seq.length;
    }
    return s.substr(start);
}

/// `s` without Unicode White_Space at either end.
[[nodiscard]] constexpr std::string_view trim_unicode_white_space(std::string_view s) noexcept {
    s = trim_leading_unicode_white_space(s);
    // From the end, one sequence at a time: its lead byte is at most three
    // continuation bytes back, and only a valid sequence that ends exactly there
    // can be white space.
    std::size_t end = s.size();
    while (end > 0) {
        std::size_t lead = end - 1;
        while (lead > 0 && end - lead < 4 && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80) --lead;
        const Utf8Sequence seq = read_utf8_sequence(s, lead);
        if (!seq.valid || lead + seq.length != end || !is_unicode_white_space(seq.scalar)) break;
        end = lead;
    }
    return s.substr(0, end);
}

}  // namespace qarn_wallet_lib::util
