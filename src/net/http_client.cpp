#include "net/http_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <mutex>

namespace qarn_wallet_lib::net {

bool is_http_token(std::string_view s) noexcept {
    if (s.empty()) return false;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
        if (!ok || c == 0) return false;
    }
    return true;
}

bool is_header_value(std::string_view s) noexcept {
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

namespace {

std::once_flag g_curl_init;

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

struct Pinned {
    IpAddress ip;
    std::uint16_t port;
};

// Everything one hop's callbacks write.
struct HopState {
    const std::vector<Pinned>* pinned = nullptr;
    std::size_t body_cap = 0;
    const BodyObserver* observer = nullptr;
    bool follow_redirects = true;
    bool head_reported = false;  //!< the observer has seen this hop's head
    bool observer_stopped = false;
    bool sent = false;
    bool headers_done = false;
    bool too_large = false;
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* st = static_cast<HopState*>(user);
    const size_t len = size * n;
    std::string_view line(data, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // Every status line starts a new header block (1xx answers come first).
        st->headers.clear();
        st->headers_done = false;
        st->status = 0;
        auto sp = line.find(' ');
        if (sp != std::string_view::npos) {
            long code = 0;
            for (std::size_t i = sp + 1; i < line.size() && i < sp + 4; ++i) {
                if (line[i] < '0' || line[i] > '9') break;
                code = code * 10 + (line[i] - '0');
            }
            st->status = code;
        }
        return len;
    }
    if (line.empty()) {
        if (st->status >= 200) st->headers_done = true;
        return len;
    }
    if (line.front() == ' ' || line.front() == '\t') {
        // An obsolete folded continuation belongs to the previous header.
        if (!st->headers.empty()) {
            auto v = line;
            while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
            st->headers.back().second += " ";
            st->headers.back().second += v;
        }
        return len;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return len;
    auto name = line.substr(0, colon);
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    st->headers.emplace_back(std::string(name), std::string(value));
    return len;
}

bool is_redirect_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Whether this hop's answer is one the client will follow (and so not report).
bool followed_redirect(const HopState& st) {
    if (!st.follow_redirects || !is_redirect_status(st.status)) return false;
    return std::any_of(st.headers.begin(), st.headers.end(), [](const auto& h) { return iequals(h.first, "location"); });
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* st = static_cast<HopState*>(user);
    const size_t len = size * n;
    if (st->body.size() + len > st->body_cap) {
        st->too_large = true;
        return 0;  // curl fails the transfer with a write error
    }
    st->body.append(data, len);
    if (st->observer != nullptr && !followed_redirect(*st)) {
        if (!st->head_reported) {
            st->head_reported = true;
            if (st->observer->on_head) st->observer->on_head(static_cast<std::uint16_t>(st->status), st->headers);
        }
        if (st->observer->on_piece && !st->observer->on_piece(std::string_view(data, len))) {
            st->observer_stopped = true;
            return 0;
        }
    }
    return len;
}

int on_prereq(void* user, char*, char*, int, int) {
    static_cast<HopState*>(user)->sent = true;
    return CURL_PREREQFUNC_OK;
}

// The socket is opened only for an address (and port) this hop pinned.
curl_socket_t on_open_socket(void* user, curlsocktype purpose, struct curl_sockaddr* addr) {
    auto* st = static_cast<HopState*>(user);
    if (purpose != CURLSOCKTYPE_IPCXN || st->pinned == nullptr) return CURL_SOCKET_BAD;
    IpAddress ip;
    std::uint16_t port = 0;
    if (addr->family == AF_INET && addr->addrlen >= sizeof(sockaddr_in)) {
        sockaddr_in sa;
        std::memcpy(&sa, &addr->addr, sizeof sa);
        std::memcpy(ip.bytes.data(), &sa.sin_addr, 4);
        port = ntohs(sa.sin_port);
    } else if (addr->family == AF_INET6 && addr->addrlen >= sizeof(sockaddr_in6)) {
        sockaddr_in6 sa;
        std::memcpy(&sa, &addr->addr, sizeof sa);
        ip.v6 = true;
        std::memcpy(ip.bytes.data(), &sa.sin6_addr, 16);
        port = ntohs(sa.sin6_port);
    } else {
        return CURL_SOCKET_BAD;
    }
    const bool allowed = std::any_of(st->pinned->begin(), st->pinned->end(),
                                     [&](const Pinned& p) { return p.ip == ip && p.port == port; });
    if (!allowed) return CURL_SOCKET_BAD;
    return socket(addr->family, addr->socktype, addr->protocol);
}

std::string address_for_resolve(const IpAddress& ip) { return ip.v6 ? "[" + ip.to_string() + "]" : ip.to_string(); }

// Removes every occurrence of `url` from `text`, so that engine messages never carry it.
std::string without(std::string text, std::string_view url) {
    if (url.empty()) return text;
    for (auto pos = text.find(url); pos != std::string::npos; pos = text.find(url, pos)) text.erase(pos, url.size());
    return text;
}

}  // namespace

// A pool of easy handles: each is used by one transfer at a time and keeps its
// connection cache between transfers.
struct HttpClient::Impl {
    struct Handle {
        CURL* curl = nullptr;
        std::vector<std::string> pinned_names;  //!< "host:port" entries in its DNS cache
    };
    std::mutex mutex;
    std::vector<Handle> idle;

    Handle acquire() {
        {
            std::lock_guard lock(mutex);
            if (!idle.empty()) {
                Handle h = std::move(idle.back());
                idle.pop_back();
                return h;
            }
        }
        return Handle{curl_easy_init(), {}};
    }
    void release(Handle h) {
        std::lock_guard lock(mutex);
        if (idle.size() < 16)
            idle.push_back(std::move(h));
        else
            curl_easy_cleanup(h.curl);
    }
    ~Impl() {
        for (auto& h : idle) curl_easy_cleanup(h.curl);
    }
};

std::variant<std::unique_ptr<HttpClient>, std::string> HttpClient::build(ClientConfig config) {
    CURLcode init_rc = CURLE_OK;
    std::call_once(g_curl_init, [&] {
        init_rc = curl_global_init(CURL_GLOBAL_DEFAULT);
        // Transfers run with CURLOPT_NOSIGNAL (they are multi-threaded), so curl does
        // not shield writes to a peer that closed: a broken pipe must be an error
        // return, not a signal that ends the process.
        std::signal(SIGPIPE, SIG_IGN);
    });
    if (init_rc != CURLE_OK) return std::string("curl initialisation failed: ") + curl_easy_strerror(init_rc);

    std::unique_ptr<HttpClient> client(new HttpClient());
    if (config.proxy) {
        client->m_proxy = *config.proxy;
    } else {
        auto sp = SystemProxy::from_environment();
        if (auto* err = std::get_if<std::string>(&sp)) return "invalid system proxy: " + *err;
        client->m_proxy = std::get<SystemProxy>(sp);
    }
    if (auto probe = client->m_proxy.proxy_for("proxy-probe.invalid")) client->m_proxy_host = lowercase_host(probe->host);
    if (config.resolver) {
        client->m_resolver = config.resolver;
    } else if (config.destination_rules) {
        client->m_resolver = std::make_shared<PublicOnlyResolver>(client->m_proxy_host);
    } else {
        client->m_resolver = std::make_shared<PlainResolver>();
    }
    client->m_impl = std::make_unique<Impl>();
    // One handle up front: a client that cannot make one is a build failure.
    Impl::Handle first = client->m_impl->acquire();
    if (first.curl == nullptr) return std::string("curl could not create a transfer handle");
    client->m_impl->release(std::move(first));
    client->m_config = std::move(config);
    return client;
}

HttpClient::~HttpClient() = default;

namespace {

struct Hop {
    CURLcode code = CURLE_OK;
    std::optional<ResolveError> resolve_error;
    HopState state;
    std::string errbuf;
};

}  // namespace

HttpResult HttpClient::send(const HttpRequest& request) const { return send(request, BodyObserver{}); }

HttpResult HttpClient::send(const HttpRequest& request, const BodyObserver& observer) const {
    const bool observed = observer.on_head || observer.on_piece;
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + request.timeout.value_or(m_config.total_timeout);

    auto fail_refused = [&](DestinationRefusal r, bool in_redirect) -> HttpResult {
        HttpFailure f;
        f.chain = {r.text()};
        f.refusal = std::move(r);
        f.in_redirect = in_redirect;
        f.connect_error = !in_redirect;
        return f;
    };

    if (m_config.destination_rules) {
        if (auto r = check_destination(request.url)) return fail_refused(std::move(*r), false);
    }
    if (!is_http_token(request.method)) {
        HttpFailure f;
        f.build_error = true;
        f.connect_error = true;
        f.chain = {"builder error", "invalid HTTP method"};
        return f;
    }
    for (const auto& [name, value] : request.headers) {
        if (!is_http_token(name) || !is_header_value(value)) {
            HttpFailure f;
            f.build_error = true;
            f.connect_error = true;
            f.chain = {"builder error", is_http_token(name) ? "invalid HTTP header value" : "invalid HTTP header name"};
            return f;
        }
    }

    std::string method = request.method;
    std::optional<std::string> body = request.body;
    auto headers = request.headers;
    std::vector<url::Url> visited{request.url};
    url::Url current = request.url;

    Impl::Handle handle = m_impl->acquire();
    if (handle.curl == nullptr) {
        HttpFailure f;
        f.build_error = true;
        f.connect_error = true;
        f.chain = {"builder error", "curl could not create a transfer handle"};
        return f;
    }
    struct Releaser {
        Impl& impl;
        Impl::Handle& h;
        ~Releaser() { impl.release(std::move(h)); }
    } releaser{*m_impl, handle};

    for (;;) {
        const bool redirected = visited.size() > 1;
        Hop hop;
        hop.state.body_cap = m_config.body_cap;
        hop.state.observer = observed ? &observer : nullptr;
        hop.state.follow_redirects = m_config.follow_redirects;
        const auto now = clock::now();
        if (now >= deadline) {
            HttpFailure f;
            f.timeout = true;
            f.in_redirect = redirected;
            f.connect_error = true;
            f.chain = {"error sending request", "operation timed out"};
            return f;
        }
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);

        // Which proxy, and which name this hop connects to.
        const std::string dest_host = lowercase_host(current.hostname());
        const auto proxy = m_proxy.proxy_for(dest_host);
        const std::uint16_t dest_port = current.port_or_default().value_or(443);
        std::vector<Pinned> pinned;
        std::string pin_host;
        std::uint16_t pin_port = 0;
        std::optional<IpAddress> literal;
        if (proxy) {
            pin_host = proxy->host;
            pin_port = proxy->port;
            if (!proxy->host.empty() && proxy->host.front() == '[')
                literal = IpAddress::parse(proxy->host.substr(1, proxy->host.size() - 2));
            else
                literal = IpAddress::parse(proxy->host);
        } else {
            pin_host = std::string(current.hostname());
            pin_port = dest_port;
            if (auto v4 = current.ipv4()) literal = IpAddress::from_v4(*v4);
            if (auto v6 = current.ipv6()) literal = IpAddress::from_v6(*v6);
        }
        if (literal) {
            pinned.push_back({*literal, pin_port});
        } else {
            auto resolved = m_resolver->resolve(pin_host);
            if (auto* err = std::get_if<ResolveError>(&resolved)) {
                if (err->refusal) return fail_refused(*err->refusal, redirected);
                HttpFailure f;
                f.connect_error = true;
                f.in_redirect = redirected;
                f.chain = {"error sending request", "client error (Connect)", "dns error: " + err->text};
                return f;
            }
            for (const auto& ip : std::get<std::vector<IpAddress>>(resolved)) pinned.push_back({ip, pin_port});
        }
        hop.state.pinned = &pinned;

        CURL* c = handle.curl;
        curl_easy_reset(c);
        curl_slist* resolve_list = nullptr;
        for (const auto& old : handle.pinned_names) resolve_list = curl_slist_append(resolve_list, ("-" + old).c_str());
        handle.pinned_names.clear();
        if (!literal) {
            std::string addresses;
            for (std::size_t i = 0; i < pinned.size(); ++i) {
                if (i) addresses += ",";
                addresses += address_for_resolve(pinned[i].ip);
            }
            auto pin = [&](const std::string& name) {
                const std::string key = name + ":" + std::to_string(pin_port);
                resolve_list = curl_slist_append(resolve_list, (key + ":" + addresses).c_str());
                handle.pinned_names.push_back(key);
            };
            pin(pin_host);
            // curl may look a name up without its trailing dot: pin that spelling too.
            if (pin_host.size() > 1 && pin_host.back() == '.') {
                std::string bare = pin_host;
                while (bare.size() > 1 && bare.back() == '.') bare.pop_back();
                pin(bare);
            }
        }

        std::string target = current.href();
        if (auto hash = target.find('#'); hash != std::string::npos) target.resize(hash);

        curl_slist* header_list = nullptr;
        bool has_content_type = false, has_expect = false, wants_encoding = false;
        for (const auto& [name, value] : headers) {
            if (iequals(name, "accept-encoding")) {
                // curl negotiates the codings it can decode and hands back plain bytes.
                wants_encoding = true;
                continue;
            }
            if (iequals(name, "content-type")) has_content_type = true;
            if (iequals(name, "expect")) has_expect = true;
            // "Name;" is curl's form for a header with an empty value.
            const std::string line = value.empty() ? name + ";" : name + ": " + value;
            header_list = curl_slist_append(header_list, line.c_str());
        }
        if (body && !has_content_type) header_list = curl_slist_append(header_list, "Content-Type:");
        if (!has_expect) header_list = curl_slist_append(header_list, "Expect:");

        char errbuf[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(c, CURLOPT_URL, target.c_str());
        curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, m_config.destination_rules ? "https" : "http,https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_USERAGENT, std::string(APP_USER_AGENT).c_str());
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(std::min(remaining, m_config.connect_timeout).count()));
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, remaining.count())));
        curl_easy_setopt(c, CURLOPT_RESOLVE, resolve_list);
        curl_easy_setopt(c, CURLOPT_PROXY, proxy ? proxy->curl_url().c_str() : "");
        curl_easy_setopt(c, CURLOPT_NOPROXY, "");
        curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &hop.state);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &hop.state);
        curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, on_prereq);
        curl_easy_setopt(c, CURLOPT_PREREQDATA, &hop.state);
        curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
        curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &hop.state);
        if (wants_encoding) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
        if (m_config.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, m_config.ca_file->c_str());
        if (method == "HEAD") {
            curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
        } else if (body) {
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
            curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, body->c_str());
            if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
        } else if (method != "GET") {
            curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
        }

        hop.code = curl_easy_perform(c);
        hop.errbuf = errbuf;
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(c, CURLOPT_RESOLVE, nullptr);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
        curl_slist_free_all(header_list);
        curl_slist_free_all(resolve_list);

        if (hop.code != CURLE_OK) {
            HttpFailure f;
            f.in_redirect = redirected;
            const std::string engine = curl_easy_strerror(hop.code);
            std::string detail = without(hop.errbuf, current.href());
            if (hop.state.observer_stopped) {
                f.body_read = true;
                f.status = static_cast<std::uint16_t>(hop.state.status);
                f.chain = {"error decoding response body", "the body was refused while it was read"};
                return f;
            }
            if (hop.state.too_large) {
                f.body_read = true;
                f.body_too_large = true;
                f.status = static_cast<std::uint16_t>(hop.state.status);
                f.chain = {"body larger than " + std::to_string(m_config.body_cap) + " bytes"};
                return f;
            }
            f.timeout = hop.code == CURLE_OPERATION_TIMEDOUT;
            if (hop.state.headers_done) {
                f.body_read = true;
                f.status = static_cast<std::uint16_t>(hop.state.status);
                f.chain = {"error decoding response body", engine};
            } else {
                f.connect_error = !hop.state.sent;
                f.chain = {"error sending request", engine};
            }
            if (!detail.empty() && detail != engine) f.chain.push_back(std::move(detail));
            return f;
        }

        const long status = hop.state.status;
        const bool is_redirect = is_redirect_status(status);
        std::optional<std::string> location;
        for (const auto& [n, v] : hop.state.headers)
            if (iequals(n, "location")) location = v;
        std::optional<url::Url> next;
        if (m_config.follow_redirects && is_redirect && location) next = url::parse(*location, &current);
        if (!next) {
            if (observed && !hop.state.head_reported) {
                // An answer without a body, or a redirect the client does not follow after all.
                if (observer.on_head) observer.on_head(static_cast<std::uint16_t>(status), hop.state.headers);
                if (observer.on_piece && !hop.state.body.empty() && !observer.on_piece(hop.state.body)) {
                    HttpFailure f;
                    f.body_read = true;
                    f.status = static_cast<std::uint16_t>(status);
                    f.chain = {"error decoding response body", "the body was refused while it was read"};
                    return f;
                }
            }
            HttpResponse r;
            r.status = static_cast<std::uint16_t>(status);
            r.headers = std::move(hop.state.headers);
            r.body = std::move(hop.state.body);
            r.final_url = std::move(current);
            return r;
        }

        if (m_config.destination_rules) {
            if (auto g = redirect_guard(*next, visited, m_config.service_domain)) {
                if (g->refusal) return fail_refused(std::move(*g->refusal), true);
                HttpFailure f;
                f.too_many_redirects = true;
                f.in_redirect = true;
                f.chain = {"error following redirect", "too many redirects"};
                return f;
            }
        } else if (visited.size() > 10) {
            HttpFailure f;
            f.too_many_redirects = true;
            f.in_redirect = true;
            f.chain = {"error following redirect", "too many redirects"};
            return f;
        }

        // 303 turns every method but HEAD into GET; 301 and 302 only POST.
        if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
            method = "GET";
            body.reset();
            std::erase_if(headers, [](const auto& h) {
                return iequals(h.first, "content-type") || iequals(h.first, "content-length") ||
                       iequals(h.first, "content-encoding") || iequals(h.first, "transfer-encoding");
            });
        }
        const bool same_site = next->scheme() == current.scheme() &&
                               lowercase_host(next->hostname()) == lowercase_host(current.hostname()) &&
                               next->port_or_default() == current.port_or_default();
        if (!same_site) {
            std::erase_if(headers, [](const auto& h) {
                return iequals(h.first, "authorization") || iequals(h.first, "cookie") ||
                       iequals(h.first, "proxy-authorization") || iequals(h.first, "www-authenticate");
            });
        }
        visited.push_back(*next);
        current = std::move(*next);
    }
}

}  // namespace qarn_wallet_lib::net
