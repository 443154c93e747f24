#include "security/vault/text.hpp"

#include <fmt/format.h>

#include <set>
#include <vector>

namespace qarn_wallet_lib::security::vault::text {

bool is_white_space(char32_t cp) noexcept {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

char32_t next_scalar(std::string_view s, std::size_t& i) noexcept {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    std::size_t len = 0;
    char32_t cp = 0;
    if (c < 0x80) {
        ++i;
        return c;
    }
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    if (i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    const char32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += len;
    return cp;
}

std::size_t scalar_count(std::string_view s) noexcept {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) (void)next_scalar(s, i);
    return n;
}

std::string_view trim_start(std::string_view s) noexcept {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t j = i;
        if (!is_white_space(next_scalar(s, j))) break;
        i = j;
    }
    return s.substr(i);
}

std::string_view trim(std::string_view s) noexcept {
    s = trim_start(s);
    // Walk forward remembering where the last non-space scalar ended.
    std::size_t end = 0;
    for (std::size_t i = 0; i < s.size();) {
        const char32_t cp = next_scalar(s, i);
        if (!is_white_space(cp)) end = i;
    }
    return s.substr(0, end);
}

std::vector<std::string_view> split_white_space(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t at = i;
        const char32_t cp = next_scalar(s, i);
        if (is_white_space(cp)) {
            if (start != std::string_view::npos) parts.push_back(s.substr(start, at - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = at;
        }
    }
    if (start != std::string_view::npos) parts.push_back(s.substr(start));
    return parts;
}

std::optional<commands::Json> parse_strict(std::string_view input, std::string& error) {
    std::vector<std::set<std::string>> seen;
    bool duplicate = false;
    auto cb = [&](int /*depth*/, commands::Json::parse_event_t event, commands::Json& parsed) {
        using E = commands::Json::parse_event_t;
        if (event == E::object_start) seen.emplace_back();
        else if (event == E::object_end) {
            if (!seen.empty()) seen.pop_back();
        } else if (event == E::key && !seen.empty()) {
            if (!seen.back().insert(parsed.get<std::string>()).second) duplicate = true;
        }
        return true;
    };
    try {
        commands::Json value = commands::Json::parse(input.begin(), input.end(), cb, true, false);
        if (duplicate) {
            error = "a member is given twice";
            return std::nullopt;
        }
        return value;
    } catch (const commands::Json::parse_error& e) {
        error = fmt::format("syntax error at byte {}", e.byte);
    } catch (const std::exception&) {
        error = "unreadable JSON";
    }
    return std::nullopt;
}

std::optional<std::uint64_t> as_unsigned(const commands::Json& value, std::uint64_t max) noexcept {
    if (!value.is_number_unsigned()) {
        // Non-negative values parse as unsigned; a negative or fractional number is out of range.
        return std::nullopt;
    }
    const auto v = value.get<std::uint64_t>();
    if (v > max) return std::nullopt;
    return v;
}

}  // namespace qarn_wallet_lib::security::vault::text
