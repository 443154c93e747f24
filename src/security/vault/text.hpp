// Small text helpers of the vault: scalar counts, splitting at Unicode white
// space and a strict JSON reader whose messages never quote the text they read.
#pragma once

#include "commands/command.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qarn_wallet_lib::security::vault::text {

/// Number of Unicode scalar values (a broken byte counts as one).
[[nodiscard]] std::size_t scalar_count(std::string_view s) noexcept;

/// Splits at runs of Unicode white space; no empty parts.
[[nodiscard]] std::vector<std::string_view> split_white_space(std::string_view s);

/// Reads `input` with the shared strict reader (util/strict_json.hpp): one JSON
/// value followed only by white space, no NUL byte, no leading byte-order mark,
/// no member given twice in any object. On failure answers none and sets `error` to
/// a short description that never quotes the input (position only), because
/// the texts read here hold salts, wrapped keys and sealed secrets.
[[nodiscard]] std::optional<commands::Json> parse_strict(std::string_view input, std::string& error);

/// Reads a non-negative integer member that must fit `max`; none on a wrong
/// type or an out-of-range value.
[[nodiscard]] std::optional<std::uint64_t> as_unsigned(const commands::Json& value, std::uint64_t max) noexcept;

}  // namespace qarn_wallet_lib::security::vault::text
