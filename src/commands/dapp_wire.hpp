// The page bridge's wire format: the token prelude that is read before anything
// else, the strict reading of a bridge message into `DappInbound`, the per-kind
// validation, the origin and display rules of page addresses, and the script
// texts that carry the document token and host messages into a page.
//
// The reader is the project's own strict JSON reader: it refuses duplicate
// members, counts nesting from 128 down, names the line and column of the first
// error (columns count bytes, from 1) and keeps "params" as the exact text the
// page sent, so that large numbers and member order reach the main window
// untouched.
#pragma once

#include "net/url.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qarn_wallet_lib::commands::dapp_wire {

inline constexpr std::size_t NESTING_LIMIT = 128;
inline constexpr std::size_t REASON_CHARS = 120;

/// The document token: 16 bytes, 32 lower-case hex characters on the wire.
using DocToken = std::array<std::uint8_t, 16>;

/// Lower-case hex of the token.
[[nodiscard]] std::string token_hex(const DocToken& token);
/// The token of exactly 32 characters "0"-"9" / "a"-"f", or none.
[[nodiscard]] std::optional<DocToken> parse_token_hex(std::string_view text);

struct PreludeValid {
    std::string token;
};
struct PreludeAbsent {};
struct PreludeMalformed {};
struct PreludeReadError {};
using TokenPrelude = std::variant<PreludeValid, PreludeAbsent, PreludeMalformed, PreludeReadError>;

/// The first reading of a message: its member "token" only, every other member
/// checked for syntax and skipped.
[[nodiscard]] TokenPrelude read_token_prelude(std::string_view message);

struct InboundHello {};
struct InboundRpc {
    std::optional<std::string> token;
    std::uint64_t id = 0;
    std::string method;
    std::string params_json;  //!< the value exactly as sent (validated JSON)
};
struct InboundMeta {
    std::optional<std::string> token;
    std::string title;
    std::string icon;
};
struct InboundOpenExternal {
    std::optional<std::string> token;
    std::string url;
};
using DappInbound = std::variant<InboundHello, InboundRpc, InboundMeta, InboundOpenExternal>;

/// The full reading, or the reader's error text (" at line L column C" appended,
/// cut to 120 scalar values).
struct ParseResult {
    std::optional<DappInbound> inbound;
    std::string reason;
};
[[nodiscard]] ParseResult parse_inbound(std::string_view message);

/// The record's own "token"; none for hello and for a missing or null token.
[[nodiscard]] std::optional<std::string> inbound_token(const DappInbound& inbound);

struct RpcRequest {
    std::uint64_t id = 0;
    std::string method;
    std::string params_json;
};
struct PageMeta {
    std::string title;
    std::string icon;  //!< empty when refused
};
struct ExternalLink {
    net::url::Url url;
};
using Validated = std::variant<RpcRequest, PageMeta, ExternalLink>;
struct ValidateResult {
    std::optional<Validated> value;
    std::string reason;
};
/// The per-kind validation against the page's https origin.
[[nodiscard]] ValidateResult validate_inbound(const DappInbound& inbound, std::string_view page_origin);

/// The cleaned title of page meta: Cc and Cf removed, white space trimmed, cut to
/// 256 scalar values, trimmed at the end again.
[[nodiscard]] std::string clean_title(std::string_view title);
/// The accepted icon, or "" (data icons of the listed image types, or an address
/// on the page's own origin).
[[nodiscard]] std::string accept_icon(std::string_view icon, std::string_view page_origin);

/// "https://host[:port]" for an https URL with a host and no credentials.
[[nodiscard]] std::optional<std::string> https_origin(const net::url::Url& url);
/// The serialisation without user name and password.
[[nodiscard]] std::string display_url(const net::url::Url& url);
/// Parses an absolute URL; on failure the parser's description.
struct UrlResult {
    std::optional<net::url::Url> url;
    std::string reason;
};
[[nodiscard]] UrlResult parse_absolute_url(std::string_view text);

/// The text made safe for a single-quoted script string literal.
[[nodiscard]] std::string js_string_escape(std::string_view text);
/// The script that hands the document token to the page if it still shows `origin`.
[[nodiscard]] std::string origin_guarded_script(std::string_view origin, std::string_view token_hex);
/// The script that hands a host message to the page if it still shows `origin`.
[[nodiscard]] std::string host_message_script(std::string_view origin, std::string_view token_hex,
                                              std::string_view message_json);

}  // namespace qarn_wallet_lib::commands::dapp_wire
