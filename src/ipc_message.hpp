// Reading one raw bridge message, before the permission list sees it: the call
// id, the caller's size cap and the JSON body under a nesting limit; and the
// reply text that goes back for a call.
//
// Wire format (shared with the bridge script): the page sends
//   "<id>:" + JSON {"cmd": <text>, "args": <object>}
// where <id> is the page's call counter, a positive integer below 2^53 written
// in decimal without leading zeros (the form in which a script number prints and
// in which it comes back from the reply unchanged), and gets back the text
//   {"id": <id>, "ok": true|false, "v": <value or error value>}
#pragma once

#include "commands/command.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qarn_wallet_lib::ipc {

using commands::Json;

/// Raw message caps, checked before parsing. The main view must pass an 8 MiB
/// export, which a JSON array of byte values makes about 34 MB; a dApp view's
/// messages (one bridge post of at most 1 MiB) are small.
inline constexpr std::size_t MAIN_MESSAGE_CAP = 40u * 1024 * 1024;
inline constexpr std::size_t DAPP_MESSAGE_CAP = 1024 * 1024 + 100 * 1024;
/// Deepest nesting of arrays and objects accepted in a message; the outermost
/// object is level 1.
inline constexpr std::size_t MAX_MESSAGE_DEPTH = 64;
/// The largest call id: the largest integer a script number holds exactly.
inline constexpr std::uint64_t MAX_CALL_ID = (std::uint64_t{1} << 53) - 1;

/// The cap for a caller: the main view's for "main", the dApp cap for every other label.
[[nodiscard]] std::size_t message_cap(std::string_view webview_label) noexcept;

/// The call id at the start of `raw` (the digits before the first ':'), when it is
/// in the page's form: 1 to 9007199254740991, no leading zero. None otherwise.
[[nodiscard]] std::optional<std::string_view> read_call_id(std::string_view raw) noexcept;

/// One call as read from a message.
struct CallMessage {
    std::string id;       ///< the call id, as the page wrote it
    std::string command;  ///< the command key
    Json arguments;       ///< the "args" value; an empty object when there is none
    /// Members the message gave twice inside an argument's value (argument key -> the
    /// member's name). The value keeps the last one; record readers that refuse
    /// repeated fields learn of them here.
    std::map<std::string, std::string, std::less<>> duplicates;
};

/// Reads one raw message from the view labelled `label`. Answers the call, or the
/// complete reply text to send back at once (a malformed id is answered with the
/// id null, since the page's call cannot be named). Zero-fills `raw` in every case,
/// since it may carry a PIN or a phrase.
[[nodiscard]] std::variant<CallMessage, std::string> read_message(std::string_view label, std::string& raw);

/// The reply text for call `id` (an id that `read_call_id` accepted, or "null").
[[nodiscard]] std::string reply_text(std::string_view id, bool ok, const Json& value);

/// A reply text taken apart again: whether the call succeeded and the JSON text
/// of its value (a view into the reply text).
struct ReplyParts {
    bool ok;
    std::string_view value;
};

/// Splits a text that `reply_text` made; none for any other text.
[[nodiscard]] std::optional<ReplyParts> split_reply(std::string_view text) noexcept;

/// Zero-fills every string inside `value`: arguments and answers may carry a
/// secret (a PIN, a revealed phrase).
void wipe_strings(Json& value) noexcept;

}  // namespace qarn_wallet_lib::ipc
