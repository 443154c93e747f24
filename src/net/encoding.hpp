// Text decoding of HTTP answer bodies after the WHATWG Encoding Standard: its
// labels, its byte-order-mark rule, and U+FFFD for malformed input.
//
// UTF-8, UTF-16LE/BE, windows-1252 (which "latin1", "iso-8859-1" and "ascii" name),
// x-user-defined and "replacement" are decoded here exactly; the other legacy
// encodings go through ICU's converters. Output is always valid UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qarn_wallet_lib::net::encoding {

/// The canonical name of the encoding a label names ("Latin1 " → "windows-1252"), or
/// none for an unknown label. Labels are matched without surrounding whitespace and
/// case-insensitively.
[[nodiscard]] std::optional<std::string_view> encoding_for_label(std::string_view label);

/// The `charset` parameter of a Content-Type value, unquoted, or none.
[[nodiscard]] std::optional<std::string> charset_of(std::string_view content_type);

/// Decodes `bytes` in the encoding a Content-Type value names: its charset label, or
/// UTF-8 when it names none or an unknown one; a UTF-8 or UTF-16 byte-order mark at
/// the start overrides both and is removed.
[[nodiscard]] std::string decode_body(std::string_view bytes, std::optional<std::string_view> content_type);

/// Decodes `bytes` as UTF-8, replacing each maximal invalid subpart with U+FFFD.
[[nodiscard]] std::string utf8_repair(std::string_view bytes);

}  // namespace qarn_wallet_lib::net::encoding
