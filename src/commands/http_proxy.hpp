// The HTTP proxy command through which the page sends its HTTP requests.
//
// `proxy_fetch` sends the page's request through the shared proxy client (public
// HTTPS destinations only, see net/destination.hpp), waits for the whole answer and
// returns status, reason phrase, headers and the body as text. Failures answer the
// externally tagged `ProxyFetchError`: {"InvalidMethod": text},
// {"DestinationRefused": {reason, host, phase}} or
// {"SendFailed": {kind, phase, host, url, detail}}. Any HTTP status is a success.
//
// Log lines name the destination's host only, never its path or query.
#pragma once

#include "commands/command.hpp"
#include "net/destination.hpp"
#include "net/http_client.hpp"
#include "platform/app.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qarn_wallet_lib::commands::http_proxy {

/// The argument `req` of `proxy_fetch`. `headers` keeps the order in which the page wrote them.
struct ProxyFetchRequest {
    std::string url;
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    std::optional<std::uint64_t> timeout_ms;
};

/// Starts the request and returns at once; no thread waits for the transfer.
/// `reply` gets the answer once: at once on this thread for a request refused
/// before it leaves, otherwise on a worker of the runtime when the transfer ends.
void proxy_fetch(platform::AppHandle& app, ProxyFetchRequest req, Reply reply);

/// `proxy_fetch` with a given client in place of the shared one (tests pass a client
/// that resolves their loopback server). The client and `app` must outlive the call.
void proxy_fetch_with(platform::AppHandle& app, const net::HttpClient& client, ProxyFetchRequest req, Reply reply);

/// The length of `text` once written as a JSON string body (without the quotes), as
/// the bridge writes answers: `"` and `\` and the short control escapes take 2 bytes,
/// the other control bytes 6.
[[nodiscard]] std::size_t json_escaped_size(std::string_view text) noexcept;

/// When the failure happened: before the request reached its destination, or after.
enum class SendPhase { Connect, InFlight };
/// In this order of precedence but Timeout, which wins over all (see `classify`).
enum class SendFailureKind { TlsCertificate, TlsHandshake, Dns, Connect, Timeout, Other };

[[nodiscard]] std::string_view phase_name(SendPhase p) noexcept;            //!< "Connect", "InFlight"
[[nodiscard]] std::string_view phase_wire_name(SendPhase p) noexcept;       //!< "connect", "in_flight"
[[nodiscard]] std::string_view kind_name(SendFailureKind k) noexcept;       //!< "TlsCertificate", ...
[[nodiscard]] std::string_view kind_wire_name(SendFailureKind k) noexcept;  //!< "tls_certificate", ...

/// Logs "[proxy_fetch] refused {reason} destination ({phase}): {host}" and answers
/// {"DestinationRefused": {reason, host, phase}}.
[[nodiscard]] Json refuse_destination(const net::DestinationRefusal& refusal, SendPhase phase);

/// What the log has said of each host's failures, so that a host that keeps failing
/// fills no terminal: a failure is worth a warning when the host starts failing or
/// fails another way (true), and not while it fails the same way again (false); its
/// first answer after failing is worth one line too. Thread-safe.
class HostFailureLog {
public:
    [[nodiscard]] bool failed(std::string_view host, SendFailureKind kind);
    /// True when the host was failing until this answer.
    [[nodiscard]] bool answered(std::string_view host);

private:
    static constexpr std::size_t MAX_HOSTS = 512;  // a bound on the table; past it, it starts again
    std::mutex m_mutex;
    std::unordered_map<std::string, SendFailureKind> m_failing;
};

/// The proxy's own table.
[[nodiscard]] HostFailureLog& host_failure_log();

/// The host text of `url` (a domain, a dotted IPv4 address or a bracketed IPv6
/// address), or "" when it does not parse or has no host.
[[nodiscard]] std::string url_host_for_log(std::string_view url);

/// The failure's text and its causes joined with " | ", lower-cased in full Unicode,
/// valid UTF-8, without the request URL.
[[nodiscard]] std::string error_chain_text(const net::HttpFailure& failure);

/// The kind of a send failure from its facts and its text (`text` already lower case).
[[nodiscard]] SendFailureKind classify(const net::HttpFailure& failure, std::string_view text);

/// Appends the first `limit` characters (Unicode scalar values, not bytes) of the
/// UTF-8 `source` to `target`; a limit of 0 appends nothing.
void push_chars_limited(std::string& target, std::string_view source, std::size_t limit);

/// The IANA registry's reason phrase of `status` ("Not Found"), or "" for a code without one.
[[nodiscard]] std::string_view status_text(std::uint16_t status) noexcept;

}  // namespace qarn_wallet_lib::commands::http_proxy
