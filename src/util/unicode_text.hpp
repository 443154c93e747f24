// UTF-8 scalar decoding and Unicode White_Space trimming, header-only.
#pragma once

#include <cstddef>
#include <string_view>

namespace qarn_wallet_lib::util {

/// The 25 code points of Unicode's White_Space property.
[[nodiscard]] constexpr bool is_unicode_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

/// Decodes the UTF-8 scalar at `s[i]` and advances `i`. A broken or overlong
/// sequence, a surrogate or a value above U+10FFFF decodes as U+FFFD and advances
/// one byte.
[[nodiscard]] inline char32_t next_utf8_scalar(std::string_view s, std::size_t& i) noexcept {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    if (i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        ++i;
        return 0xFFFD;
    }
    i += len;
    return cp;
}

/// `s` without Unicode White_Space at either end.
[[nodiscard]] inline std::string_view trim_unicode_white_space(std::string_view s) noexcept {
    std::size_t start = 0;
    while (start < s.size()) {
        std::size_t next = start;
        if (!is_unicode_white_space(next_utf8_scalar(s, next))) break;
        start = next;
    }
    std::size_t end = start;  // one past the last non-space scalar
    for (std::size_t i = start; i < s.size();) {
        if (!is_unicode_white_space(next_utf8_scalar(s, i))) end = i;
    }
    return s.substr(start, end - start);
}

}  // namespace qarn_wallet_lib::util
