#include "security/vault/text.hpp"

#include "util/strict_json.hpp"
#include "util/unicode_text.hpp"

#include <vector>

namespace qarn_wallet_lib::security::vault::text {

std::size_t scalar_count(std::string_view s) noexcept {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) (void)util::next_utf8_scalar(s, i);
    return n;
}

std::vector<std::string_view> split_white_space(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t at = i;
        const char32_t cp = util::next_utf8_scalar(s, i);
        if (util::is_unicode_white_space(cp)) {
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
    util::json::StrictError failure;
    auto value = util::json::read_strict(input, failure);
    if (!value) error = std::move(failure.message);
    return value;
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
