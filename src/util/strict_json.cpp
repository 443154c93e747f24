#include "util/strict_json.hpp"

#include <fmt/format.h>

#include <cstring>
#include <set>
#include <vector>

namespace qarn_wallet_lib::util::json {

namespace {

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

std::optional<Json> read(std::string_view input, StrictError& error, const StrictLimits& limits,
                         const ParseObserver& observe) {
    using Kind = StrictError::Kind;
    if (const void* nul = std::memchr(input.data(), '\0', input.size()); nul != nullptr) {
        const auto at = static_cast<std::size_t>(static_cast<const char*>(nul) - input.data());
        error = {Kind::NulByte, fmt::format("a NUL byte at byte {}", at)};
        return std::nullopt;
    }
    if (input.starts_with(UTF8_BOM)) {
        error = {Kind::ByteOrderMark, "a byte-order mark before the value"};
        return std::nullopt;
    }

    std::vector<std::set<std::string>> seen;
    bool duplicate = false;
    bool too_deep = false;
    auto cb = [&](int depth, Json::parse_event_t event, Json& parsed) {
        using E = Json::parse_event_t;
        if (too_deep) return false;
        // `depth` counts the containers around this event; a container that opens
        // here is one level deeper than that.
        const bool opens = event == E::object_start || event == E::array_start;
        if (opens && limits.max_depth != 0 && static_cast<std::size_t>(depth) + 1 > limits.max_depth) {
            too_deep = true;
            return false;
        }
        if (observe) observe(event, parsed);
        if (!limits.refuse_duplicates) return true;
        if (event == E::object_start) {
            seen.emplace_back();
        } else if (event == E::object_end) {
            if (!seen.empty()) seen.pop_back();
        } else if (event == E::key && !seen.empty()) {
            if (!seen.back().insert(parsed.get<std::string>()).second) duplicate = true;
        }
        return true;
    };
    const auto deep = [&] {
        return StrictError{Kind::TooDeep, fmt::format("nested deeper than {} levels", limits.max_depth)};
    };
    try {
        Json value = Json::parse(input.begin(), input.end(), cb, /*allow_exceptions=*/true, /*ignore_comments=*/false);
        if (too_deep) {
            error = deep();
            return std::nullopt;
        }
        if (duplicate) {
            error = {Kind::Duplicate, "a member is given twice"};
            return std::nullopt;
        }
        return value;
    } catch (const Json::parse_error& e) {
        // Too deep wins over a later syntax error: reading stopped building there.
        error = too_deep ? deep() : StrictError{Kind::Syntax, fmt::format("syntax error at byte {}", e.byte)};
    }
    return std::nullopt;
}

}  // namespace

std::optional<Json> read_strict(std::string_view input, StrictError& error, const StrictLimits& limits,
                                const ParseObserver& observe) noexcept {
    try {
        return read(input, error, limits, observe);
    } catch (...) {
        error.kind = StrictError::Kind::Syntax;
        error.message = "unreadable JSON";  // fits the short-string buffer: no allocation
    }
    return std::nullopt;
}

}  // namespace qarn_wallet_lib::util::json
