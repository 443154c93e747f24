#include "net/http_client.hpp"

#include "platform/process.hpp"
#include "util/thread_annotations.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <deque>
#include <future>
#include <thread>
#include <unordered_map>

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
    bool socket_opened = false;  //!< this hop opened a connection of its own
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
    return std::any_of(st.headers.begin(), st.headers.end(),
                       [](const auto& h) { return iequals(h.first, "location"); });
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
    st->socket_opened = true;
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
namespace {

using SteadyClock = std::chrono::steady_clock;

HttpFailure failure_of(std::vector<std::string> chain) {
    HttpFailure f;
    f.chain = std::move(chain);
    return f;
}

HttpFailure refused(DestinationRefusal r, bool in_redirect) {
    HttpFailure f = failure_of({r.text()});
    f.refusal = std::move(r);
    f.in_redirect = in_redirect;
    f.connect_error = !in_redirect;
    return f;
}

HttpFailure build_failure(std::string what) {
    HttpFailure f = failure_of({"builder error", std::move(what)});
    f.build_error = true;
    f.connect_error = true;
    return f;
}

/// Whether the engine's error says the request never reached the server's
/// processing: it was refused as an HTTP/2 stream, or the connection it was put
/// on died before the request was taken, however often the engine tried again.
bool never_taken(const std::string& text) {
    return text.find("Connection died, tried") != std::string::npos || text.find("REFUSED_STREAM") != std::string::npos;
}

HttpFailure too_many_redirects() {
    HttpFailure f = failure_of({"error following redirect", "too many redirects"});
    f.too_many_redirects = true;
    f.in_redirect = true;
    return f;
}

// One request from its start to its answer. Only the network thread touches it
// once it has been handed over.
struct Transfer {
    BodyObserver observer;
    bool observed = false;
    Completion done;
    SteadyClock::time_point deadline;
    std::string method;
    std::optional<std::string> body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<url::Url> visited;
    url::Url current;
    bool finished = false;

    // The hop being prepared or on the wire.
    std::optional<ProxyServer> proxy;
    std::string pin_host;
    std::uint16_t pin_port = 0;
    bool literal = false;
    std::vector<Pinned> pinned;
    HopState state;
    char errbuf[CURL_ERROR_SIZE] = {};
    std::string target;
    CURL* easy = nullptr;
    bool on_wire = false;  //!< the easy handle is in the multi handle
    /// The hop may wait for a connection being made to share it (CURLOPT_PIPEWAIT).
    bool share = true;
    /// The hop must go out on a new connection (a retry of one the server never took).
    bool fresh_connection = false;
    int unsent_retries = 0;
    SteadyClock::time_point launched{};
    curl_slist* header_list = nullptr;
    curl_slist* resolve_list = nullptr;
};

}  // namespace

// The network thread: one curl multi handle driven by curl_multi_poll, woken by
// curl_multi_wakeup whenever another thread hands it work. Lookups run on a small
// pool of their own and hand their result back to the network thread.
struct HttpClient::Impl {
    ClientConfig config;
    SystemProxy proxy;
    std::shared_ptr<const Resolver> resolver;

    CURLM* multi = nullptr;
    /// TLS sessions of every transfer, so that a new connection to a host resumes the
    /// last one's session. Only the network thread uses it, so it needs no lock.
    /// Name lookups are not shared here: each hop pins its own addresses (CURLOPT_RESOLVE,
    /// loaded when the transfer starts and used in the same step) into the engine's cache.
    CURLSH* tls_sessions = nullptr;
    std::thread thread;
    std::atomic<std::size_t> pending{0};

    util::Mutex inbox_mutex;
    std::vector<std::function<void()>> inbox QARN_GUARDED_BY(inbox_mutex);
    bool stopping QARN_GUARDED_BY(inbox_mutex) = false;

    util::Mutex lookup_mutex;
    std::unique_ptr<asio::thread_pool> lookups QARN_GUARDED_BY(lookup_mutex);  //!< started on the first lookup

    // Network thread only.
    std::unordered_map<Transfer*, std::shared_ptr<Transfer>> live;
    std::deque<Transfer*> waiting;     //!< hops ready to go out, waiting for a place
    std::vector<Transfer*> sharing;    //!< hops on the wire that may wait to share a connection
    std::vector<Transfer*> resolving;  //!< hops whose lookup is under way
    std::size_t active = 0;
    std::vector<CURL*> idle_easy;
    /// Set when a transfer ends: once none is left for `QUIET_TRIM`, the freed
    /// bodies and buffers of the burst go back to the system.
    bool trim_due = false;
    SteadyClock::time_point last_finish{};
    static constexpr auto QUIET_TRIM = std::chrono::milliseconds(1000);

    ~Impl() {
        {
            util::MutexLock lock(inbox_mutex);
            stopping = true;
        }
        if (multi != nullptr) curl_multi_wakeup(multi);
        if (thread.joinable()) thread.join();
        {
            util::MutexLock lock(lookup_mutex);
            if (lookups) {
                lookups->stop();
                lookups->join();
            }
        }
        for (CURL* e : idle_easy) curl_easy_cleanup(e);
        if (multi != nullptr) curl_multi_cleanup(multi);
        if (tls_sessions != nullptr) curl_share_cleanup(tls_sessions);
    }

    /// Hands `fn` to the network thread; false once the client is closing.
    bool post(std::function<void()> fn) {
        {
            util::MutexLock lock(inbox_mutex);
            if (stopping) return false;
            inbox.push_back(std::move(fn));
        }
        curl_multi_wakeup(multi);
        return true;
    }

    void run() {
        for (;;) {
            std::vector<std::function<void()>> batch;
            {
                util::MutexLock lock(inbox_mutex);
                if (stopping) break;
                batch.swap(inbox);
            }
            for (auto& fn : batch) fn();
            expire(SteadyClock::now());
            start_waiting();
            stop_sharing_waits(SteadyClock::now());
            int running = 0;
            curl_multi_perform(multi, &running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                CURL* easy = msg->easy_handle;
                const CURLcode code = msg->data.result;
                hop_done(easy, code);
            }
            if (trim_due && live.empty() && SteadyClock::now() - last_finish >= QUIET_TRIM) {
                trim_due = false;
                platform::process::release_free_memory();
            }
            curl_multi_poll(multi, nullptr, 0, next_wait_ms(), nullptr);
        }
        // Closing: every request still running is answered.
        std::vector<std::shared_ptr<Transfer>> rest;
        for (auto& [p, t] : live) rest.push_back(t);
        for (auto& t : rest) {
            detach_hop(*t);
            HttpFailure f = failure_of({"error sending request", "the HTTP client was closed"});
            f.connect_error = !t->state.sent;
            finish(*t, std::move(f));
        }
    }

    int next_wait_ms() const {
        if (!waiting.empty() && active < config.max_active) return 0;
        auto wait = std::chrono::milliseconds(1000);
        const auto now = SteadyClock::now();
        auto consider = [&](const Transfer* t) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(t->deadline - now) + std::chrono::milliseconds(1);
            wait = std::max(std::chrono::milliseconds(0), std::min(wait, left));
        };
        for (const Transfer* t : waiting) consider(t);
        for (const Transfer* t : resolving) consider(t);
        for (const Transfer* t : sharing) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(t->launched + config.share_wait - now) +
                std::chrono::milliseconds(1);
            wait = std::max(std::chrono::milliseconds(0), std::min(wait, left));
        }
        if (trim_due && live.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(last_finish + QUIET_TRIM - now) +
                              std::chrono::milliseconds(1);
            wait = std::max(std::chrono::milliseconds(0), std::min(wait, left));
        }
        return static_cast<int>(wait.count());
    }

    void start(std::shared_ptr<Transfer> t) {
        Transfer* raw = t.get();
        live.emplace(raw, std::move(t));
        begin_hop(*raw);
    }

    void finish(Transfer& t, HttpResult result) {
        if (t.finished) return;
        t.finished = true;
        std::erase(resolving, &t);
        std::erase(waiting, &t);
        std::erase(sharing, &t);
        if (t.easy != nullptr) {
            if (idle_easy.size() < 16)
                idle_easy.push_back(t.easy);
            else
                curl_easy_cleanup(t.easy);
            t.easy = nullptr;
        }
        trim_due = true;
        last_finish = SteadyClock::now();
        Completion done = std::move(t.done);
        auto keep = live.extract(&t);  // `t` lives until this function returns
        pending.fetch_sub(1);
        try {
            if (done) done(std::move(result));
        } catch (...) {
            // A completion that throws must not end the network thread.
        }
    }

    HttpFailure timed_out(const Transfer& t) const {
        HttpFailure f = failure_of({"error sending request", "operation timed out"});
        f.timeout = true;
        f.in_redirect = t.visited.size() > 1;
        f.connect_error = true;
        return f;
    }

    // Hops still looking up their name or waiting for a place when their deadline passes.
    void expire(SteadyClock::time_point now) {
        std::vector<Transfer*> expired;
        for (Transfer* t : resolving)
            if (now >= t->deadline) expired.push_back(t);
        for (Transfer* t : waiting)
            if (now >= t->deadline) expired.push_back(t);
        for (Transfer* t : expired) finish(*t, timed_out(*t));
    }

    // A hop that has waited `share_wait` for a connection another hop is making, and
    // has neither sent its request nor opened a connection of its own, goes out again
    // without waiting: put back on the engine, it opens its own connection. Nothing of
    // it has been sent, so it is safe to start over whatever its method.
    void stop_sharing_waits(SteadyClock::time_point now) {
        std::vector<Transfer*> due;
        std::erase_if(sharing, [&](Transfer* t) {
            if (!t->on_wire || t->state.sent || t->state.socket_opened) return true;
            if (now - t->launched < config.share_wait) return false;
            due.push_back(t);
            return true;
        });
        for (Transfer* t : due) {
            curl_multi_remove_handle(multi, t->easy);
            t->share = false;
            curl_easy_setopt(t->easy, CURLOPT_PIPEWAIT, 0L);
            const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(t->deadline - now);
            curl_easy_setopt(
                t->easy, CURLOPT_CONNECTTIMEOUT_MS,
                static_cast<long>(std::max<long long>(1, std::min(remaining, config.connect_timeout).count())));
            curl_easy_setopt(t->easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, remaining.count())));
            if (curl_multi_add_handle(multi, t->easy) != CURLM_OK) {
                t->on_wire = false;
                --active;
                detach_hop(*t);
                finish(*t, build_failure("curl could not start the transfer"));
            }
        }
    }

    void begin_hop(Transfer& t) {
        const bool redirected = t.visited.size() > 1;
        if (SteadyClock::now() >= t.deadline) return finish(t, timed_out(t));
        t.state = HopState{};
        t.share = true;
        t.fresh_connection = false;
        t.unsent_retries = 0;
        const std::string dest_host = lowercase_host(t.current.hostname());
        t.proxy = proxy.proxy_for(dest_host);
        const std::uint16_t dest_port = t.current.port_or_default().value_or(443);
        t.pinned.clear();
        std::optional<IpAddress> literal;
        if (t.proxy) {
            t.pin_host = t.proxy->host;
            t.pin_port = t.proxy->port;
            if (!t.proxy->host.empty() && t.proxy->host.front() == '[')
                literal = IpAddress::parse(t.proxy->host.substr(1, t.proxy->host.size() - 2));
            else
                literal = IpAddress::parse(t.proxy->host);
        } else {
            t.pin_host = std::string(t.current.hostname());
            t.pin_port = dest_port;
            if (auto v4 = t.current.ipv4()) literal = IpAddress::from_v4(*v4);
            if (auto v6 = t.current.ipv6()) literal = IpAddress::from_v6(*v6);
        }
        t.literal = literal.has_value();
        if (literal) {
            t.pinned.push_back({*literal, t.pin_port});
            waiting.push_back(&t);
            return;
        }
        // A name the resolver answers at once needs no lookup thread: it must not
        // wait behind lookups of other names that hang.
        if (auto now = resolver->resolve_at_once(t.pin_host)) {
            resolving.push_back(&t);
            return on_resolved(t, *now, redirected);
        }
        // The lookup blocks: it runs on the lookup threads and reports back here.
        resolving.push_back(&t);
        std::shared_ptr<Transfer> keep = live.at(&t);
        auto job = [this, keep, host = t.pin_host, redirected] {
            ResolveResult result = resolver->resolve(host);
            post([this, keep, result = std::move(result), redirected] { on_resolved(*keep, result, redirected); });
        };
        util::MutexLock lock(lookup_mutex);
        if (!lookups) lookups = std::make_unique<asio::thread_pool>(std::max<std::size_t>(1, config.lookup_threads));
        asio::post(*lookups, std::move(job));
    }

    void on_resolved(Transfer& t, const ResolveResult& result, bool redirected) {
        if (t.finished) return;
        std::erase(resolving, &t);
        if (auto* err = std::get_if<ResolveError>(&result)) {
            if (err->refusal) return finish(t, refused(*err->refusal, redirected));
            HttpFailure f = failure_of({"error sending request", "client error (Connect)", "dns error: " + err->text});
            f.connect_error = true;
            f.in_redirect = redirected;
            return finish(t, std::move(f));
        }
        for (const auto& ip : std::get<std::vector<IpAddress>>(result)) t.pinned.push_back({ip, t.pin_port});
        waiting.push_back(&t);
    }

    void start_waiting() {
        while (!waiting.empty() && active < config.max_active) {
            Transfer* t = waiting.front();
            waiting.pop_front();
            launch(*t);
        }
    }

    // Puts one hop on the wire.
    void launch(Transfer& t) {
        const auto now = SteadyClock::now();
        if (now >= t.deadline) return finish(t, timed_out(t));
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(t.deadline - now);
        if (t.easy == nullptr) {
            if (!idle_easy.empty()) {
                t.easy = idle_easy.back();
                idle_easy.pop_back();
            } else {
                t.easy = curl_easy_init();
            }
            if (t.easy == nullptr) return finish(t, build_failure("curl could not create a transfer handle"));
        }
        t.state.pinned = &t.pinned;
        t.state.body_cap = config.body_cap;
        t.state.observer = t.observed ? &t.observer : nullptr;
        t.state.follow_redirects = config.follow_redirects;

        if (!t.literal) {
            std::string addresses;
            for (std::size_t i = 0; i < t.pinned.size(); ++i) {
                if (i) addresses += ",";
                addresses += address_for_resolve(t.pinned[i].ip);
            }
            auto pin = [&](const std::string& name) {
                const std::string key = name + ":" + std::to_string(t.pin_port);
                t.resolve_list = curl_slist_append(t.resolve_list, (key + ":" + addresses).c_str());
            };
            pin(t.pin_host);
            // curl may look a name up without its trailing dot: pin that spelling too.
            if (t.pin_host.size() > 1 && t.pin_host.back() == '.') {
                std::string bare = t.pin_host;
                while (bare.size() > 1 && bare.back() == '.') bare.pop_back();
                pin(bare);
            }
        }

        t.target = t.current.href();
        if (auto hash = t.target.find('#'); hash != std::string::npos) t.target.resize(hash);

        bool has_content_type = false, has_expect = false, wants_encoding = false;
        for (const auto& [name, value] : t.headers) {
            if (iequals(name, "accept-encoding")) {
                // curl negotiates the codings it can decode and hands back plain bytes.
                wants_encoding = true;
                continue;
            }
            if (iequals(name, "content-type")) has_content_type = true;
            if (iequals(name, "expect")) has_expect = true;
            // "Name;" is curl's form for a header with an empty value.
            const std::string line = value.empty() ? name + ";" : name + ": " + value;
            t.header_list = curl_slist_append(t.header_list, line.c_str());
        }
        if (t.body && !has_content_type) t.header_list = curl_slist_append(t.header_list, "Content-Type:");
        if (!has_expect) t.header_list = curl_slist_append(t.header_list, "Expect:");

        CURL* c = t.easy;
        curl_easy_reset(c);
        t.errbuf[0] = '\0';
        curl_easy_setopt(c, CURLOPT_PRIVATE, &t);
        if (tls_sessions != nullptr) curl_easy_setopt(c, CURLOPT_SHARE, tls_sessions);
        curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
        // Requests to a host whose connection is being made wait for it, to share it
        // over HTTP/2 rather than each opening one; for `share_wait` at most.
        curl_easy_setopt(c, CURLOPT_PIPEWAIT, t.share ? 1L : 0L);
        if (t.fresh_connection) curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(c, CURLOPT_URL, t.target.c_str());
        curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR,
                         config.destination_rules || config.https_only ? "https" : "http,https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_USERAGENT, std::string(APP_USER_AGENT).c_str());
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(std::min(remaining, config.connect_timeout).count()));
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, remaining.count())));
        curl_easy_setopt(c, CURLOPT_RESOLVE, t.resolve_list);
        curl_easy_setopt(c, CURLOPT_PROXY, t.proxy ? t.proxy->curl_url().c_str() : "");
        curl_easy_setopt(c, CURLOPT_NOPROXY, "");
        curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, t.header_list);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, t.errbuf);
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &t.state);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &t.state);
        curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, on_prereq);
        curl_easy_setopt(c, CURLOPT_PREREQDATA, &t.state);
        curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
        curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &t.state);
        if (wants_encoding) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
        if (config.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, config.ca_file->c_str());
        if (t.method == "HEAD") {
            curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
        } else if (t.body) {
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body->size()));
            curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, t.body->c_str());
            if (t.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, t.method.c_str());
        } else if (t.method != "GET") {
            curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, t.method.c_str());
        }
        if (curl_multi_add_handle(multi, c) != CURLM_OK) {
            detach_hop(t);
            return finish(t, build_failure("curl could not start the transfer"));
        }
        t.on_wire = true;
        ++active;
        t.launched = now;
        if (t.share) sharing.push_back(&t);
    }

    // Takes the hop off the wire and frees what it alone used.
    void detach_hop(Transfer& t) {
        if (t.easy != nullptr && t.on_wire) {
            curl_multi_remove_handle(multi, t.easy);
            t.on_wire = false;
            --active;
        }
        if (t.easy != nullptr) {
            curl_easy_setopt(t.easy, CURLOPT_HTTPHEADER, nullptr);
            curl_easy_setopt(t.easy, CURLOPT_RESOLVE, nullptr);
            curl_easy_setopt(t.easy, CURLOPT_ERRORBUFFER, nullptr);
        }
        curl_slist_free_all(t.header_list);
        curl_slist_free_all(t.resolve_list);
        t.header_list = nullptr;
        t.resolve_list = nullptr;
    }

    void hop_done(CURL* easy, CURLcode code) {
        char* priv = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &priv);
        auto* tp = reinterpret_cast<Transfer*>(priv);
        if (tp == nullptr || !live.contains(tp)) {
            curl_multi_remove_handle(multi, easy);
            return;
        }
        Transfer& t = *tp;
        const std::string errbuf = t.errbuf;
        detach_hop(t);
        const bool redirected = t.visited.size() > 1;

        if (code != CURLE_OK) {
            HttpFailure f;
            f.in_redirect = redirected;
            const std::string engine = curl_easy_strerror(code);
            std::string detail = without(errbuf, t.current.href());
            if (t.state.observer_stopped) {
                f.body_read = true;
                f.status = static_cast<std::uint16_t>(t.state.status);
                f.chain = {"error decoding response body", "the body was refused while it was read"};
                return finish(t, std::move(f));
            }
            if (t.state.too_large) {
                f.body_read = true;
                f.body_too_large = true;
                f.status = static_cast<std::uint16_t>(t.state.status);
                f.chain = {"body larger than " + std::to_string(config.body_cap) + " bytes"};
                return finish(t, std::move(f));
            }
            // A request the server never took (an HTTP/2 stream it refused, or one cut
            // off by GOAWAY before it was processed: the engine then tries the dying
            // connection again and gives up) goes out again on a new connection. It
            // was not processed, so this is safe whatever its method.
            if (!t.state.headers_done && never_taken(errbuf + " " + engine) &&
                t.unsent_retries < config.unsent_retries && SteadyClock::now() < t.deadline) {
                ++t.unsent_retries;
                t.state = HopState{};
                t.share = false;
                t.fresh_connection = true;
                waiting.push_front(&t);
                return;
            }
            f.timeout = code == CURLE_OPERATION_TIMEDOUT;
            if (t.state.headers_done) {
                f.body_read = true;
                f.status = static_cast<std::uint16_t>(t.state.status);
                f.chain = {"error decoding response body", engine};
            } else {
                f.connect_error = !t.state.sent;
                f.chain = {"error sending request", engine};
            }
            if (!detail.empty() && detail != engine) f.chain.push_back(std::move(detail));
            return finish(t, std::move(f));
        }

        const long status = t.state.status;
        const bool is_redirect = is_redirect_status(status);
        std::optional<std::string> location;
        for (const auto& [n, v] : t.state.headers)
            if (iequals(n, "location")) location = v;
        std::optional<url::Url> next;
        if (config.follow_redirects && is_redirect && location) next = url::parse(*location, &t.current);
        if (!next) {
            if (t.observed && !t.state.head_reported) {
                // An answer without a body, or a redirect the client does not follow after all.
                if (t.observer.on_head) t.observer.on_head(static_cast<std::uint16_t>(status), t.state.headers);
                if (t.observer.on_piece && !t.state.body.empty() && !t.observer.on_piece(t.state.body)) {
                    HttpFailure f;
                    f.body_read = true;
                    f.status = static_cast<std::uint16_t>(status);
                    f.chain = {"error decoding response body", "the body was refused while it was read"};
                    return finish(t, std::move(f));
                }
            }
            HttpResponse r;
            r.status = static_cast<std::uint16_t>(status);
            r.headers = std::move(t.state.headers);
            r.body = std::move(t.state.body);
            r.final_url = t.current;
            return finish(t, std::move(r));
        }

        if (config.destination_rules) {
            if (auto g = redirect_guard(*next, t.visited, config.service_domain)) {
                if (g->refusal) return finish(t, refused(std::move(*g->refusal), true));
                return finish(t, too_many_redirects());
            }
        } else if (t.visited.size() > 10) {
            return finish(t, too_many_redirects());
        }
        if (config.https_only && next->scheme() != "https")
            return finish(t, refused(DestinationRefusal{RefusalReason::NotHttps, std::string(next->hostname())}, true));

        // 303 turns every method but HEAD into GET; 301 and 302 only POST.
        if ((status == 303 && t.method != "HEAD") || ((status == 301 || status == 302) && t.method == "POST")) {
            t.method = "GET";
            t.body.reset();
            std::erase_if(t.headers, [](const auto& h) {
                return iequals(h.first, "content-type") || iequals(h.first, "content-length") ||
                       iequals(h.first, "content-encoding") || iequals(h.first, "transfer-encoding");
            });
        }
        const bool same_site = next->scheme() == t.current.scheme() &&
                               lowercase_host(next->hostname()) == lowercase_host(t.current.hostname()) &&
                               next->port_or_default() == t.current.port_or_default();
        if (!same_site) {
            std::erase_if(t.headers, [](const auto& h) {
                return iequals(h.first, "authorization") || iequals(h.first, "cookie") ||
                       iequals(h.first, "proxy-authorization") || iequals(h.first, "www-authenticate");
            });
        }
        t.visited.push_back(*next);
        t.current = std::move(*next);
        begin_hop(t);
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
    if (auto probe = client->m_proxy.proxy_for("proxy-probe.invalid"))
        client->m_proxy_host = lowercase_host(probe->host);
    if (config.resolver) {
        client->m_resolver = config.resolver;
    } else if (config.destination_rules) {
        client->m_resolver = std::make_shared<PublicOnlyResolver>(client->m_proxy_host);
    } else {
        client->m_resolver = std::make_shared<PlainResolver>();
    }
    if (config.max_active == 0) config.max_active = 1;
    auto impl = std::make_shared<Impl>();
    impl->config = config;
    impl->proxy = client->m_proxy;
    impl->resolver = client->m_resolver;
    impl->multi = curl_multi_init();
    if (impl->multi == nullptr) return std::string("curl could not create a transfer engine");
    curl_multi_setopt(impl->multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
    curl_multi_setopt(impl->multi, CURLMOPT_MAX_HOST_CONNECTIONS,
                      static_cast<long>(std::max<std::size_t>(1, config.max_host_connections)));
    impl->tls_sessions = curl_share_init();
    if (impl->tls_sessions == nullptr) return std::string("curl could not create a TLS session cache");
    curl_share_setopt(impl->tls_sessions, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    // A client that cannot make a transfer handle is a build failure.
    CURL* first = curl_easy_init();
    if (first == nullptr) return std::string("curl could not create a transfer handle");
    impl->idle_easy.push_back(first);
    try {
        impl->thread = std::thread([raw = impl.get()] { raw->run(); });
    } catch (const std::exception& e) {
        return std::string("the network thread could not start: ") + e.what();
    }
    client->m_impl = std::move(impl);
    client->m_config = std::move(config);
    return client;
}

HttpClient::~HttpClient() = default;

std::size_t HttpClient::pending() const noexcept { return m_impl->pending.load(); }

void HttpClient::send_async(HttpRequest request, Completion done, BodyObserver observer) const {
    if (m_config.destination_rules) {
        if (auto r = check_destination(request.url)) return done(refused(std::move(*r), false));
    }
    if (!is_http_token(request.method)) return done(build_failure("invalid HTTP method"));
    for (const auto& [name, value] : request.headers) {
        if (!is_http_token(name) || !is_header_value(value))
            return done(build_failure(is_http_token(name) ? "invalid HTTP header value" : "invalid HTTP header name"));
    }

    auto t = std::make_shared<Transfer>();
    t->observed = observer.on_head || observer.on_piece;
    t->observer = std::move(observer);
    t->deadline = SteadyClock::now() + request.timeout.value_or(m_config.total_timeout);
    t->method = std::move(request.method);
    t->body = std::move(request.body);
    t->headers = std::move(request.headers);
    t->visited.push_back(request.url);
    t->current = std::move(request.url);
    t->done = std::move(done);

    m_impl->pending.fetch_add(1);
    Impl* impl = m_impl.get();
    if (!impl->post([impl, t] { impl->start(t); })) {
        impl->pending.fetch_sub(1);
        Completion cb = std::move(t->done);
        cb(failure_of({"error sending request", "the HTTP client was closed"}));
    }
}

HttpResult HttpClient::send(const HttpRequest& request) const { return send(request, BodyObserver{}); }

HttpResult HttpClient::send(const HttpRequest& request, const BodyObserver& observer) const {
    auto promise = std::make_shared<std::promise<HttpResult>>();
    auto future = promise->get_future();
    send_async(
        request, [promise](HttpResult r) { promise->set_value(std::move(r)); }, observer);
    return future.get();
}

}  // namespace qarn_wallet_lib::net
