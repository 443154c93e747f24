// The one strict JSON reader of the native core. The JSON library on its own
// stops at a NUL byte as if the input ended there and skips a leading UTF-8
// byte-order mark, so "<json>\0<anything>" would read as "<json>"; this reader
// refuses both before it parses, and then reads exactly one value followed only
// by white space. Used for stored records (vault record, sealed secrets, wallet
// index), bridge messages and the update feed.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qarn_wallet_lib::util::json {

using Json = nlohmann::ordered_json;

struct StrictLimits {
    /// A member given twice in any object is an error (otherwise the last one wins).
    bool refuse_duplicates = true;
    /// Deepest nesting of arrays and objects accepted, each container counting
    /// itself: 1 accepts `[]` and `[1]` but not `[[]]`. 0 sets no limit.
    std::size_t max_depth = 0;
};

/// Sees every event of a parse in order, up to the point where a limit stops it
/// (`parsed` is the key text for a key event). Readers that need more than the
/// value keeps (the bridge message notes members given twice) pass one.
using ParseObserver = std::function<void(Json::parse_event_t event, const Json& parsed)>;

struct StrictError {
    enum class Kind { NulByte, ByteOrderMark, TooDeep, Duplicate, Syntax };
    Kind kind = Kind::Syntax;
    /// A short description that never quotes the input (positions only): the texts
    /// read here hold salts, wrapped keys, sealed secrets and PINs.
    std::string message;
};

/// Reads `input` as one JSON value followed only by white space, under `limits`.
/// Refused before parsing: any NUL byte, and a leading UTF-8 byte-order mark.
/// On failure answers none and fills `error`. Never throws.
[[nodiscard]] std::optional<Json> read_strict(std::string_view input, StrictError& error,
                                              const StrictLimits& limits = {},
                                              const ParseObserver& observe = {}) noexcept;

}  // namespace qarn_wallet_lib::util::json
