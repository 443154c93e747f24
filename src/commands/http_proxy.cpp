/*
 * Performs HTTP requests on behalf of a page and answers each with a JSON record of the response
 * or the failure. A request gets the process-wide client, has its method, URL and destination
 * checked, and is then sent asynchronously. The finished transfer passes from the network thread
 * to a worker task, which decodes the body or classifies the error and calls reply. Two pieces of
 * state are shared between requests, each behind its own mutex: the client and a table of failing
 * hosts, which decides whether a failure is logged as a warning or at debug level.
 */
#include "commands/http_proxy.hpp"

#include "net/encoding.hpp"
#include "net/url.hpp"
#include "net_settings.hpp"
#include "platform/log.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace qarn_wallet_lib::commands::http_proxy {
namespace {

constexpr std::string_view TARGET = "qarn_wallet_lib::commands::http_proxy";
// Counted in characters, not bytes; see push_chars_limited.
constexpr std::size_t DETAIL_LIMIT = 400;
constexpr std::uint64_t MIN_TIMEOUT_MS = 1'000;
constexpr std::uint64_t MAX_TIMEOUT_MS = 180'000;

// The shared client: built on first use, kept for the life of the process; a
// failed build leaves the cell empty so that the next request tries again.
std::mutex g_client_mutex;
// Once set it is not replaced or reset, which is what keeps the raw pointers from shared_client
// valid while transfers are running.
std::unique_ptr<net::HttpClient> g_client;

#if defined(QARN_AUTOMATION)
// End-to-end test builds only (the automation switch is never compiled into a
// release build): QARN_E2E_PROXY_HOST names the hosts (comma-separated) that resolve
// to 127.0.0.1 and QARN_E2E_PROXY_CA a CA bundle that replaces the system store, so
// that the page's requests can reach loopback test servers. Every other name keeps
// the rules.
void apply_e2e_settings(net::ClientConfig& cfg) {
    const char* host = std::getenv("QARN_E2E_PROXY_HOST");
    const char* ca = std::getenv("QARN_E2E_PROXY_CA");
    // Both variables must be set and non-empty; one alone changes nothing.
    if (host == nullptr || ca == nullptr || *host == '\0' || *ca == '\0') return;
    cfg.resolver =
        std::make_shared<net::LoopbackHostResolver>(host, std::make_shared<net::PublicOnlyResolver>(std::nullopt));
    cfg.ca_file = std::string(ca);
    // A system proxy would look up host names itself, so the loopback mapping would have no
    // effect.
    cfg.proxy = net::SystemProxy::direct();
    log::warn(TARGET, "[proxy_fetch] end-to-end test mode: {} resolves to loopback", host);
}
#endif

// Answers either a borrowed client, which the caller must not delete, or the text of the build
// error.
std::variant<const net::HttpClient*, std::string> shared_client() {
    // Held during the build as well, so two first requests at the same moment can't both create a
    // client.
    std::lock_guard lock(g_client_mutex);
    if (g_client) return g_client.get();
    net::ClientConfig cfg;
    cfg.body_cap = net::settings::PROXY_BODY_CAP;
#if defined(QARN_AUTOMATION)
    apply_e2e_settings(cfg);
#endif
    auto built = net::HttpClient::build(std::move(cfg));
    if (auto* err = std::get_if<std::string>(&built)) return *err;
    g_client = std::move(std::get<0>(built));
    return g_client.get();
}

// Folds only A to Z, independent of the locale, which suits header names: "User-Agent" equals
// "user-agent", and other bytes must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto l = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
               return l(x) == l(y);
           });
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
    return std::any_of(needles.begin(), needles.end(),
                       [&](std::string_view n) { return text.find(n) != std::string_view::npos; });
}

// Builds {"SendFailed": {kind, phase, host, url, detail}}. Only the detail is shortened; host and
// url go in whole.
Json send_failed(SendFailureKind kind, SendPhase phase, const std::string& host, const std::string& url,
                 std::string_view detail_text) {
    std::string detail;
    push_chars_limited(detail, detail_text, DETAIL_LIMIT);
    Json inner = Json::object();
    inner["kind"] = kind_wire_name(kind);
    inner["phase"] = phase_wire_name(phase);
    inner["host"] = host;
    inner["url"] = url;
    inner["detail"] = detail;
    Json out = Json::object();
    out["SendFailed"] = std::move(inner);
    return out;
}

// Accepts printable ASCII, space and tab. The cast matters because char may be signed, and a byte
// such as 0xE9 would then compare as negative.
bool header_value_is_plain(std::string_view v) {
    return std::all_of(v.begin(), v.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return (c >= 0x20 && c <= 0x7E) || c == '\t';
    });
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

// Leaves out headers whose name isn't a token or whose value isn't plain, instead of failing the
// whole response. A content type left out this way is also unknown to the body decoder.
Json answer_response(const net::HttpResponse& r) {
    Json headers = Json::object();
    // A view into the response's own header value, so the response must stay alive until
    // decode_body has run.
    std::optional<std::string_view> content_type;
    for (const auto& [name, value] : r.headers) {
        if (!net::is_http_token(name) || !header_value_is_plain(value)) continue;
        // Lower-casing makes "Content-Type" and "content-type" one key, so the page finds a header
        // whatever spelling the server used.
        const std::string key = ascii_lower(name);
        headers[key] = value;  // a repeated name keeps its last value
        if (key == "content-type") content_type = value;
    }
    Json out = Json::object();
    out["status"] = r.status;
    // Derived from the number, not taken from the server, so a code without an entry in the table
    // gives an empty text.
    out["status_text"] = status_text(r.status);
    out["headers"] = std::move(headers);
    out["body"] = net::encoding::decode_body(r.body, content_type);
    return out;
}

}  // namespace

// The phase and the kind each have two spellings: this one for log lines and the wire one for the
// JSON answer. A new enum value needs both.
std::string_view phase_name(SendPhase p) noexcept { return p == SendPhase::Connect ? "Connect" : "InFlight"; }
std::string_view phase_wire_name(SendPhase p) noexcept { return p == SendPhase::Connect ? "connect" : "in_flight"; }

std::string_view kind_name(SendFailureKind k) noexcept {
    switch (k) {
        case SendFailureKind::TlsCertificate: return "TlsCertificate";
        case SendFailureKind::TlsHandshake: return "TlsHandshake";
        case SendFailureKind::Dns: return "Dns";
        case SendFailureKind::Connect: return "Connect";
        case SendFailureKind::Timeout: return "Timeout";
        case SendFailureKind::Other: return "Other";
    }
    // Reached only for a value outside the listed enumerators; the switch has no default, so a
    // compiler can warn when a new one is forgotten.
    return "Other";
}

std::string_view kind_wire_name(SendFailureKind k) noexcept {
    switch (k) {
        case SendFailureKind::TlsCertificate: return "tls_certificate";
        case SendFailureKind::TlsHandshake: return "tls_handshake";
        case SendFailureKind::Dns: return "dns";
        case SendFailureKind::Connect: return "connect";
        case SendFailureKind::Timeout: return "timeout";
        case SendFailureKind::Other: return "other";
    }
    return "other";
}

// Logs the refusal and builds its record, but doesn't answer; callers wrap the result in
// Outcome::fail.
Json refuse_destination(const net::DestinationRefusal& refusal, SendPhase phase) {
    log::warn(TARGET, "[proxy_fetch] refused {} destination ({}): {}", net::reason_name(refusal.reason),
              phase_name(phase), refusal.host);
    Json inner = Json::object();
    inner["reason"] = net::reason_wire_name(refusal.reason);
    inner["host"] = refusal.host;
    inner["phase"] = phase_wire_name(phase);
    Json out = Json::object();
    out["DestinationRefused"] = std::move(inner);
    return out;
}

// Returns true when the failure is news: the host wasn't failing, or failed in another way. Dns,
// Dns, Timeout for one host gives true, false, true.
bool HostFailureLog::failed(std::string_view host, SendFailureKind kind) {
    std::lock_guard lock(m_mutex);
    // Keeps the table bounded. When it is full, a new host empties it completely, after which
    // hosts still failing count as news again; a host already listed doesn't trigger this.
    if (m_failing.size() >= MAX_HOSTS && m_failing.find(std::string(host)) == m_failing.end()) m_failing.clear();
    auto [it, inserted] = m_failing.try_emplace(std::string(host), kind);
    if (inserted) return true;
    if (it->second == kind) return false;
    it->second = kind;
    return true;
}

// Forgets the host, so its next failure is news again. True means it had been listed as failing.
bool HostFailureLog::answered(std::string_view host) {
    std::lock_guard lock(m_mutex);
    return m_failing.erase(std::string(host)) > 0;
}

// A function-local static is created on first use, and the language makes that safe when several
// threads arrive together.
HostFailureLog& host_failure_log() {
    static HostFailureLog table;
    return table;
}

// Yields just the host, which keeps the path and query out of log lines that use it; a URL that
// doesn't parse gives an empty string.
std::string url_host_for_log(std::string_view url) {
    auto u = net::url::parse(url);
    if (!u) return {};
    return std::string(u->hostname());
}

// Joins the causes in order and lower-cases them, since classify searches for lower-case words:
// "Connect Error" and "Timed Out" become "connect error | timed out".
std::string error_chain_text(const net::HttpFailure& failure) {
    std::string joined;
    for (std::size_t i = 0; i < failure.chain.size(); ++i) {
        if (i) joined += " | ";
        joined += failure.chain[i];
    }
    // System and library messages may hold invalid bytes, so they are repaired before ICU reads
    // them as UTF-8.
    const std::string valid = net::encoding::utf8_repair(joined);
    std::string lower;
    icu::UnicodeString::fromUTF8(valid).toLower(icu::Locale::getRoot()).toUTF8String(lower);
    return lower;
}

// The first match wins, so the order of the tests is part of the result, and text must already be
// in lower case. "tls handshake timed out" is a Timeout, and "tls error: bad certificate" is
// TlsCertificate, not TlsHandshake.
SendFailureKind classify(const net::HttpFailure& f, std::string_view text) {
    const bool engine_connect_error = f.connect_error && !f.build_error;
    if (f.timeout || contains_any(text, {"timed out", "timeout"})) return SendFailureKind::Timeout;
    if (contains_any(text,
                     {"certificate", "unknown issuer", "unknownissuer", "self signed", "self-signed", "not trusted",
                      "untrusted", "invalid peer", "cert_", "certverify", "bad certificate", "hostname mismatch"}))
        return SendFailureKind::TlsCertificate;
    if (contains_any(text, {"tls", "ssl", "handshake"})) return SendFailureKind::TlsHandshake;
    // Must come before the connect test: "error trying to connect | dns error" contains both words
    // and should be reported as Dns.
    if (contains_any(text, {"dns", "failed to lookup", "nodename nor servname", "no such host",
                            "name or service not known", "name resolution"}))
        return SendFailureKind::Dns;
    // Comes last because "connect" is such a broad word and because the flag says only where
    // sending failed, not why.
    if (engine_connect_error ||
        contains_any(text, {"connection refused", "connection reset", "unreachable", "connect"}))
        return SendFailureKind::Connect;
    return SendFailureKind::Other;
}

// Appends at most limit characters of source; what target already holds isn't counted. With limit
// 2, "aéb" adds "aé", which is three bytes.
void push_chars_limited(std::string& target, std::string_view source, std::size_t limit) {
    std::size_t chars = 0, i = 0;
    while (i < source.size() && chars < limit) {
        const auto b = static_cast<unsigned char>(source[i]);
        // The lead byte tells the length of a UTF-8 character, so a cut can't split one. A stray
        // continuation byte counts as a character of its own.
        std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        // A character cut off at the end of source claims more bytes than are left; this keeps i
        // within the text.
        len = std::min(len, source.size() - i);
        i += len;
        ++chars;
    }
    target.append(source.substr(0, i));
}

std::string_view status_text(std::uint16_t s) noexcept {
    switch (s) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Content Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Content";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "";
    }
}

namespace {

// Turns a finished transfer into the command's answer.
Outcome answer_result(const net::HttpClient& client, const std::string& url, const net::HttpResult& result) {
    // Taken from the requested URL, so after a redirect the log and the failure table still use
    // the host the page asked for.
    const std::string host = url_host_for_log(url);
    if (auto* response = std::get_if<net::HttpResponse>(&result)) {
        Json answer = answer_response(*response);
        // The raw body is capped while it is read; its text is capped again as the
        // answer will be written, where each control byte takes up to six bytes.
        const std::size_t cap = client.config().body_cap;
        // With a cap of 10, a body of two 0x01 bytes passes the raw limit but counts as 12 here
        // and is refused.
        if (json_escaped_size(answer["body"].get_ref<const std::string&>()) > cap) {
            const std::string text = "body larger than " + std::to_string(cap) + " bytes once escaped";
            log::warn(TARGET, "[proxy_fetch] body read from {} (HTTP {}) failed: {}", host, response->status, text);
            return Outcome::fail(send_failed(SendFailureKind::Other, SendPhase::InFlight, host, url,
                                             "body read after http " + std::to_string(response->status) + ": " + text));
        }
        // Logs a recovery only for a host that was listed as failing; ordinary successes stay
        // silent.
        if (host_failure_log().answered(host)) log::info(TARGET, "[proxy_fetch] {} answers again", host);
        return Outcome::ok(std::move(answer));
    }

    const auto& failure = std::get<net::HttpFailure>(result);
    if (failure.refusal) {
        // A refused host that differs from the requested one means that the transfer had already
        // moved on, so the phase is in_flight even without the redirect flag. Both sides are
        // lower-cased because host names ignore case.
        const bool other_host = net::lowercase_host(failure.refusal->host) != net::lowercase_host(host);
        const SendPhase phase = failure.in_redirect || other_host ? SendPhase::InFlight : SendPhase::Connect;
        return Outcome::fail(refuse_destination(*failure.refusal, phase));
    }
    const std::string text = error_chain_text(failure);
    // Handled before classify, because the status had already arrived: a text such as "connection
    // reset" would otherwise be reported as a failure to connect. This path also leaves the
    // failure table alone.
    if (failure.body_read) {
        log::warn(TARGET, "[proxy_fetch] body read from {} (HTTP {}) failed: {}", host, failure.status, text);
        // A body that stopped arriving ran out of time: that is what the person is told.
        const SendFailureKind kind = failure.timeout ? SendFailureKind::Timeout : SendFailureKind::Other;
        return Outcome::fail(send_failed(kind, SendPhase::InFlight, host, url,
                                         "body read after http " + std::to_string(failure.status) + ": " + text));
    }
    const SendFailureKind kind = classify(failure, text);
    // The phase comes from the flag and the kind mostly from the text, so they can combine freely:
    // a connection attempt that runs out of time is Timeout with phase connect.
    const SendPhase phase = failure.connect_error ? SendPhase::Connect : SendPhase::InFlight;
    // Once per change of the host's state; the retries of a host that keeps failing the same way go to debug.
    if (host_failure_log().failed(host, kind))
        log::warn(TARGET, "[proxy_fetch] {}/{} sending {} : {}", kind_name(kind), phase_name(phase), host, text);
    else
        log::debug(TARGET, "[proxy_fetch] {}/{} sending {} : {}", kind_name(kind), phase_name(phase), host, text);
    return Outcome::fail(send_failed(kind, phase, host, url, text));
}

// Reports an exception in the shape of a send failure, so the page has no extra kind of answer to
// handle.
Outcome internal_failure(const std::string& url, const char* what) {
    log::error(TARGET, "[proxy_fetch] internal failure: {}", what);
    return Outcome::fail(send_failed(SendFailureKind::Other, SendPhase::Connect, url_host_for_log(url), url,
                                     std::string("internal failure: ") + what));
}

}  // namespace

// Counts the bytes text takes inside a JSON string, without the surrounding quotes. A letter, a
// newline and a 0x01 byte give 1 + 2 + 6 = 9; bytes from 0x80 up count as one, as they are written
// unescaped.
std::size_t json_escaped_size(std::string_view text) noexcept {
    std::size_t n = 0;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t')
            n += 2;
        else if (c < 0x20)
            n += 6;
        else
            n += 1;
    }
    return n;
}

// Both app and client are captured by reference in the callbacks, so they must outlive the
// transfer, not just this call. Requests refused by the checks are answered at once on the calling
// thread.
void proxy_fetch_with(platform::AppHandle& app, const net::HttpClient& client, ProxyFetchRequest req, Reply reply) {
    try {
        if (!net::is_http_token(req.method))
            return reply(Outcome::fail(Json{{"InvalidMethod", req.method + ": invalid HTTP method"}}));

        auto parsed = net::url::parse(req.url);
        if (!parsed)
            return reply(Outcome::fail(refuse_destination({net::RefusalReason::InvalidUrl, ""}, SendPhase::Connect)));
        // Runs before anything is sent, so a refusal here has phase connect; one met during the
        // transfer arrives through answer_result instead.
        if (auto refusal = net::check_destination(*parsed))
            return reply(Outcome::fail(refuse_destination(*refusal, SendPhase::Connect)));

        // The body is moved to avoid a copy, but the URL text stays in req, because the callback
        // and the handler at the end still read it.
        net::HttpRequest request{req.method, *parsed, {}, std::move(req.body), std::nullopt};
        for (auto& [name, value] : req.headers) {
            if (ascii_iequals(name, "user-agent")) continue;  // every request carries APP_USER_AGENT
            request.headers.emplace_back(std::move(name), std::move(value));
        }
        // Brings the page's value into range: 200 becomes 1000 and 600000 becomes 180000. Without
        // a value the request's timeout stays unset.
        if (req.timeout_ms)
            request.timeout = std::chrono::milliseconds(std::clamp(*req.timeout_ms, MIN_TIMEOUT_MS, MAX_TIMEOUT_MS));

        // The transfer runs on the client's network thread; its end hands the answer's
        // decoding to a worker, so that the network thread only moves bytes.
        client.send_async(std::move(request), [&app, &client, url = req.url, reply](net::HttpResult result) mutable {
            // The shared pointer lets the task be copied without copying the response body. reply
            // is copied in, not moved, so the handler below can still use it if the task can't be
            // started.
            auto task = [&client, url, reply, result = std::make_shared<net::HttpResult>(std::move(result))] {
                // The inner function turns an exception into an answer, while reply is called
                // outside its try block; an exception thrown by reply therefore doesn't cause a
                // second answer here.
                Outcome out = [&] {
                    try {
                        return answer_result(client, url, *result);
                    } catch (const std::exception& e) {
                        return internal_failure(url, e.what());
                    }
                }();
                reply(std::move(out));
            };
            try {
                app.runtime().spawn(std::move(task));
            } catch (const std::exception& e) {
                // No worker took the task, so the answer is given directly from the thread running
                // this callback.
                reply(internal_failure(url, e.what()));
            }
        });
    } catch (const std::exception& e) {
        reply(internal_failure(req.url, e.what()));
    }
}

void proxy_fetch(platform::AppHandle& app, ProxyFetchRequest req, Reply reply) {
    try {
        auto client = shared_client();
        if (auto* err = std::get_if<std::string>(&client)) {
            // The page's promise must settle: answer the build failure as a send failure.
            log::error(TARGET, "failed to build HTTP client: {}", *err);
            return reply(
                Outcome::fail(send_failed(SendFailureKind::Other, SendPhase::Connect, url_host_for_log(req.url),
                                          req.url, "failed to build http client: " + *err)));
        }
        // The error case has returned above, so the variant holds the pointer here; g_client keeps
        // ownership.
        proxy_fetch_with(app, *std::get<const net::HttpClient*>(client), std::move(req), std::move(reply));
    } catch (const std::exception& e) {
        log::error(TARGET, "[proxy_fetch] internal failure: {}", e.what());
        reply(Outcome::fail(send_failed(SendFailureKind::Other, SendPhase::Connect, "", "", "internal failure")));
    }
}

}  // namespace qarn_wallet_lib::commands::http_proxy
