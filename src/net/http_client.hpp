// The native core's HTTP client over libcurl (OpenSSL), shared in form by the
// proxy command and the phishing-list refresh.
//
// What it guarantees, per request:
//   - every outbound request carries APP_USER_AGENT and no header the caller did
//     not ask for (curl's default Content-Type for bodies and "Expect: 100-continue"
//     are removed; its "Accept: */*" stays);
//   - curl connects only to addresses our own resolver returned for this hop: they
//     are pinned with CURLOPT_RESOLVE and checked again when the socket is opened,
//     so curl never resolves a name itself (no DNS rebinding between check and use);
//     a kept connection that a later request to the same host reuses was opened to
//     an address checked in the same way;
//   - curl follows no redirect itself: the client's own loop re-checks every hop
//     (with destination rules: `redirect_guard`), drops credential headers when the
//     scheme, host or port changes, and turns POST into GET without a body for 301,
//     302 and 303 (every method but HEAD for 303);
//   - one total deadline spans all hops, the connect time-out applies per connection;
//   - the answer body is capped while it is read;
//   - the URL given to curl is this parser's serialisation, never the caller's text.
//
// Connections are kept and reused across requests (keep-alive, HTTP/2 where the
// server offers it, one connection multiplexing the requests to one host), and TLS
// sessions are resumed, so that a burst of requests pays one handshake per host.
//
// Transfers run on the client's own network thread (curl's multi interface), and
// name lookups on the client's own lookup threads, so no caller's thread waits on
// the network: `send_async` returns at once and answers through its completion.
// `send` is the same transfer waited for: it blocks for up to the total time-out,
// so call it only from a thread that may block (never a worker of the runtime).
#pragma once

#include "net/destination.hpp"
#include "net/system_proxy.hpp"
#include "net/url.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qarn_wallet_lib::net {

struct HttpRequest {
    std::string method;  //!< an HTTP token, sent exactly as given
    url::Url url;
    std::vector<std::pair<std::string, std::string>> headers;  //!< sent in this order
    std::optional<std::string> body;                           //!< bytes; none sends no body
    std::optional<std::chrono::milliseconds> timeout;          //!< total; the client's default otherwise
};

struct HttpResponse {
    std::uint16_t status = 0;
    /// The final answer's headers in their order, names and values as received.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  //!< bytes, decoded from any content coding curl negotiated
    url::Url final_url;
};

/// Why a request failed; `chain` is the error's text and its causes, outermost
/// first, and never contains the request URL.
struct HttpFailure {
    /// A refused destination: of the first URL, of a redirect target, or from the resolver.
    std::optional<DestinationRefusal> refusal;
    bool in_redirect = false;  //!< the failure arose while following a redirect
    bool too_many_redirects = false;
    bool build_error = false;    //!< the request could not be built (invalid header); nothing sent
    bool connect_error = false;  //!< no connection was established / the request never left
    bool timeout = false;        //!< the engine's or the client's time-out
    bool body_read = false;      //!< the final headers had arrived; `status` is theirs
    bool body_too_large = false;
    std::uint16_t status = 0;
    std::vector<std::string> chain;
};

using HttpResult = std::variant<HttpResponse, HttpFailure>;

/// Watches the final answer while its body is read, for callers that show
/// progress. Redirect answers that the client follows are not reported. The
/// body cap is checked before a piece is handed over, and the whole body still
/// arrives in `HttpResponse::body`.
struct BodyObserver {
    /// The final answer's status and headers, once, before its first piece.
    std::function<void(std::uint16_t status, const std::vector<std::pair<std::string, std::string>>& headers)> on_head;
    /// Each piece of the body as it arrives; answering false stops the transfer
    /// (the result is then a failure with `body_read` set).
    std::function<bool(std::string_view piece)> on_piece;
};

struct ClientConfig {
    std::chrono::milliseconds connect_timeout{8000};
    std::chrono::milliseconds total_timeout{30000};
    /// The proxy's rules: https only, public hosts and addresses, `redirect_guard`.
    bool destination_rules = true;
    /// When false, a redirect is an ordinary answer.
    bool follow_redirects = true;
    /// Without the destination rules: still https only, on every hop (a redirect
    /// to another scheme is refused).
    bool https_only = false;
    std::size_t body_cap = 32 * 1024 * 1024;
    std::string service_domain = std::string(net::service_domain());
    /// The proxy settings; read from the environment when none.
    std::optional<SystemProxy> proxy;
    /// Name resolution; when null the client uses `PublicOnlyResolver` (with destination
    /// rules) or the plain system lookup (without). Tests inject a loopback resolver here.
    std::shared_ptr<const Resolver> resolver;
    /// A CA bundle that replaces the system store (tests only pass one).
    std::optional<std::string> ca_file;
    /// Transfers on the wire at once; later ones wait for a place (their deadline runs).
    /// Large enough that every network's first reads after an unlock go out together.
    std::size_t max_active = 128;
    /// Connections to one host (and port) at once; transfers beyond them wait inside the
    /// engine for a connection, or share one when the host speaks HTTP/2.
    std::size_t max_host_connections = 32;
    /// How long a request waits for a connection to its host that is still being made
    /// (to share it over HTTP/2) before it opens one of its own: a handshake that never
    /// finishes then holds only the request that started it.
    std::chrono::milliseconds share_wait{250};
    /// How often a request that the server never took (an HTTP/2 stream refused, or
    /// cut off by GOAWAY before it was processed) is sent again on a new connection.
    int unsent_retries = 3;
    /// Threads that run blocking name lookups.
    std::size_t lookup_threads = 4;
};

/// Receives the result of one `send_async`, exactly once.
using Completion = std::function<void(HttpResult)>;

class HttpClient {
public:
    /// Builds a client: reads the system proxy (an unreadable setting fails the build)
    /// and, with destination rules, probes which proxy would carry
    /// "https://proxy-probe.invalid/" to exempt that proxy's host from the address rule.
    [[nodiscard]] static std::variant<std::unique_ptr<HttpClient>, std::string> build(ClientConfig config);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    /// Starts one request and returns at once; `done` receives the result (any HTTP
    /// status is a response) exactly once: on the client's network thread, or on the
    /// calling thread before this returns for a request refused before it leaves.
    /// `done` and `observer` run on the network thread and must return quickly; they
    /// must not call `send`. Destroying the client answers every request still
    /// running with a failure. Safe to call from several threads at once.
    void send_async(HttpRequest request, Completion done, BodyObserver observer = {}) const;

    /// Sends one request and waits for the whole answer. Blocks.
    [[nodiscard]] HttpResult send(const HttpRequest& request) const;
    /// The same, reporting the final answer's head and body pieces to `observer`
    /// as they are read (on the network thread).
    [[nodiscard]] HttpResult send(const HttpRequest& request, const BodyObserver& observer) const;

    /// Requests started and not yet answered.
    [[nodiscard]] std::size_t pending() const noexcept;

    /// The exempt proxy host found by the probe, in `lowercase_host` form.
    [[nodiscard]] const std::optional<std::string>& proxy_host() const noexcept { return m_proxy_host; }
    [[nodiscard]] const ClientConfig& config() const noexcept { return m_config; }

    struct Impl;

private:
    HttpClient() = default;
    ClientConfig m_config;
    SystemProxy m_proxy;
    std::optional<std::string> m_proxy_host;
    std::shared_ptr<const Resolver> m_resolver;
    std::shared_ptr<Impl> m_impl;
};

/// True for an HTTP token (a method or a header name).
[[nodiscard]] bool is_http_token(std::string_view s) noexcept;
/// True for a header value: no control byte but HTAB, no DEL.
[[nodiscard]] bool is_header_value(std::string_view s) noexcept;

}  // namespace qarn_wallet_lib::net
