// The title and text of the permit confirmation. Summary lines come from the
// page and cannot be checked natively, so each is sanitised to a fixed set of
// scripts and symbols (no control, format, bidirectional or invisible
// character survives), cut to the dialog's width, and every shown piece gets a
// prefix made of characters that page text can never contain.
//
// Lengths count Unicode scalar values. The dialog must show the text as plain
// text, never as markup: "<" and "&" are allowed characters.
#pragma once

#include "security/signing_permit.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qarn_wallet_lib::security::permit_text {

inline constexpr std::size_t MAX_LINE_CHARS = 160;
inline constexpr std::size_t WRAP_WIDTH = 53;
/// U+200E, two spaces, U+203A, U+00A0.
inline constexpr std::string_view SHOWN_LINE_PREFIX = "\xE2\x80\x8E  \xE2\x80\xBA\xC2\xA0";

/// Whether a summary line may show `c` as it is.
[[nodiscard]] bool is_allowed_char(char32_t c) noexcept;

/// Runs of disallowed characters become one "?", spaces are collapsed (none
/// leading, trailing or doubled), and a line over 160 characters becomes its
/// first 79, "…", and its last 80.
[[nodiscard]] std::string sanitize_permit_line(std::string_view line);

/// Each line sanitised, in order, leaving out lines that become empty.
[[nodiscard]] std::vector<std::string> sanitize_summary(const std::vector<std::string>& lines);

/// The shown pieces of one sanitised line, broken at the last space that keeps a
/// piece within `width` characters (a hard cut inside a long word), each with
/// the prefix. A width of 0 counts as 1.
[[nodiscard]] std::vector<std::string> wrap_permit_line(std::string_view line, std::size_t width);

/// The number of pieces of all lines wrapped at 53 characters.
[[nodiscard]] std::size_t count_wrapped_lines(const std::vector<std::string>& lines);

/// "2 signatures · EVM key · Confirm swap".
[[nodiscard]] std::string permit_dialog_title(signing_permit::PermitKind kind, std::string_view network,
                                              std::uint32_t signatures);

/// The header naming wallet, network, count and lifetime, then every piece of the
/// sanitised lines, one per line; no line feed at the end.
[[nodiscard]] std::string permit_dialog_text(std::string_view wallet_id, signing_permit::PermitKind kind,
                                             std::string_view network, std::uint32_t signatures,
                                             const std::vector<std::string>& lines);

}  // namespace qarn_wallet_lib::security::permit_text
