#include "security/vault/text.hpp"

#include "util/unicode_text.hpp"

#include <fmt/format.h>

#include <set>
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
