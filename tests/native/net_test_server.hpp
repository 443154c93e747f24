// A small HTTPS server on 127.0.0.1 for the HTTP client's tests, with the test
// certificate authority and a resolver that maps the test names to loopback.
//
// Only test executables include this file: the release build has no way to make
// the client trust the test CA or resolve a name to loopback.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <csignal>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/destination.hpp"

namespace qarn_test {

inline std::string net_data(const char* name) { return std::string(QARN_TEST_DATA_DIR) + "/net/" + name; }

/// A server context holding the test certificate and key (the test CA signs them).
inline SSL_CTX* test_server_context() {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx, net_data("server_cert.pem").c_str());
    SSL_CTX_use_PrivateKey_file(ctx, net_data("server_key.pem").c_str(), SSL_FILETYPE_PEM);
    return ctx;
}

/// Opens a listening socket on 127.0.0.1 at a port the system picks.
/// Out: `fd`, the socket. Returns the port.
inline std::uint16_t listen_on_loopback(int& fd, int backlog) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = 0;
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    listen(fd, backlog);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

struct ServerRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    [[nodiscard]] std::vector<std::string> values(std::string_view name) const {
        std::vector<std::string> out;
        for (const auto& [n, v] : headers) {
            if (n.size() != name.size()) continue;
            bool eq = true;
            for (std::size_t i = 0; i < n.size(); ++i)
                if (std::tolower(static_cast<unsigned char>(n[i])) != std::tolower(static_cast<unsigned char>(name[i])))
                    eq = false;
            if (eq) out.push_back(v);
        }
        return out;
    }
};

struct ServerResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    /// Sends the head, then waits this long before the body (a stalled body).
    std::chrono::milliseconds stall{0};
};

/// Serves one connection at a time. Every answer closes its connection, unless
/// `keep_alive` is set (benchmarks), when a connection serves requests until the
/// client closes it.
class TestTlsServer {
public:
    using Handler = std::function<ServerResponse(const ServerRequest&)>;

    /// With `hold_first`, the first connection is accepted and never answered (its
    /// TLS handshake never goes on): a black hole that the client must route around.
    explicit TestTlsServer(Handler handler, bool tls = true, bool keep_alive = false, bool hold_first = false)
        : m_handler(std::move(handler)), m_tls(tls), m_keep_alive(keep_alive), m_hold_first(hold_first) {
        std::signal(SIGPIPE, SIG_IGN);  // the client may hang up before the answer is written
        if (m_tls) {
            m_ctx = test_server_context();
        }
        m_port = listen_on_loopback(m_fd, 16);
        m_thread = std::thread([this] { loop(); });
    }
    ~TestTlsServer() {
        m_stop = true;
        m_thread.join();
        {
            // Wake connection threads blocked in a read.
            std::lock_guard l(m_mutex);
            for (int fd : m_open) shutdown(fd, SHUT_RDWR);
        }
        for (auto& t : m_connections) t.join();
        for (int fd : m_held) close(fd);
        close(m_fd);
        if (m_ctx) SSL_CTX_free(m_ctx);
    }
    [[nodiscard]] std::uint16_t port() const { return m_port; }
    [[nodiscard]] std::vector<ServerRequest> requests() const {
        std::lock_guard l(m_mutex);
        return m_requests;
    }
    /// Connections accepted so far, and those whose TLS handshake resumed an earlier session.
    [[nodiscard]] int connections() const { return m_accepted.load(); }
    [[nodiscard]] int resumed() const { return m_resumed.load(); }

private:
    void loop() {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            int c = accept(m_fd, nullptr, nullptr);
            if (c < 0) continue;
            if (++m_accepted == 1 && m_hold_first) {
                m_held.push_back(c);
                continue;
            }
            timeval tv{5, 0};
            setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            int nodelay = 1;
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);
            if (m_keep_alive) {
                // Kept-alive connections are served side by side.
                {
                    std::lock_guard l(m_mutex);
                    m_open.push_back(c);
                }
                m_connections.emplace_back([this, c] {
                    serve(c);
                    {
                        std::lock_guard l(m_mutex);
                        std::erase(m_open, c);
                    }
                    close(c);
                });
                continue;
            }
            serve(c);
            close(c);
        }
    }
    void serve(int c) {
        SSL* ssl = nullptr;
        if (m_tls) {
            ssl = SSL_new(m_ctx);
            SSL_set_fd(ssl, c);
            if (SSL_accept(ssl) != 1) {
                SSL_free(ssl);
                return;
            }
            if (SSL_session_reused(ssl) == 1) ++m_resumed;
        }
        auto rd = [&](char* b, int n) { return ssl ? SSL_read(ssl, b, n) : static_cast<int>(::read(c, b, n)); };
        auto wr = [&](const std::string& s) {
            if (ssl)
                SSL_write(ssl, s.data(), static_cast<int>(s.size()));
            else
                (void)!::write(c, s.data(), s.size());
        };
        std::string in;
        char buf[8192];
        for (int served = 0; served < 100000 && !m_stop; ++served) {
            std::size_t head_end = in.find("\r\n\r\n");
            for (int i = 0; i < 1000 && head_end == std::string::npos; ++i) {
                int n = rd(buf, sizeof buf);
                if (n <= 0) break;
                in.append(buf, static_cast<std::size_t>(n));
                head_end = in.find("\r\n\r\n");
            }
            if (head_end == std::string::npos) break;
            {
                ServerRequest req;
                std::size_t line_end = in.find("\r\n");
                std::string first = in.substr(0, line_end);
                auto sp1 = first.find(' '), sp2 = first.rfind(' ');
                req.method = first.substr(0, sp1);
                req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
                std::size_t pos = line_end + 2;
                std::size_t content_length = 0;
                while (pos < head_end) {
                    auto e = in.find("\r\n", pos);
                    std::string line = in.substr(pos, e - pos);
                    auto colon = line.find(':');
                    std::string name = line.substr(0, colon);
                    std::string value = colon + 1 < line.size() ? line.substr(colon + 1) : "";
                    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                    if (strcasecmp(name.c_str(), "content-length") == 0) content_length = std::stoul(value);
                    req.headers.emplace_back(name, value);
                    pos = e + 2;
                }
                in.erase(0, head_end + 4);
                for (int i = 0; i < 1000 && in.size() < content_length; ++i) {
                    int n = rd(buf, sizeof buf);
                    if (n <= 0) break;
                    in.append(buf, static_cast<std::size_t>(n));
                }
                req.body = in.substr(0, std::min(content_length, in.size()));
                in.erase(0, req.body.size());
                ServerResponse resp = m_handler(req);
                {
                    std::lock_guard l(m_mutex);
                    m_requests.push_back(req);
                }
                std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " Whatever\r\n";
                bool has_length = false;
                for (const auto& [n, v] : resp.headers) {
                    out += n + ": " + v + "\r\n";
                    if (strcasecmp(n.c_str(), "content-length") == 0) has_length = true;
                }
                if (!has_length) out += "Content-Length: " + std::to_string(resp.body.size()) + "\r\n";
                out += m_keep_alive ? "\r\n" : "Connection: close\r\n\r\n";
                if (resp.stall.count() > 0) {
                    wr(out);
                    // Bounded stall: the client gives up first.
                    const auto until = std::chrono::steady_clock::now() + resp.stall;
                    while (!m_stop && std::chrono::steady_clock::now() < until)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    out.clear();
                }
                // Head and body in one write: two small writes would meet delayed acknowledgements.
                if (req.method != "HEAD") out += resp.body;
                wr(out);
            }
            if (!m_keep_alive) break;
        }
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
    }

    Handler m_handler;
    bool m_tls;
    bool m_keep_alive;
    bool m_hold_first;
    std::vector<int> m_held;
    SSL_CTX* m_ctx = nullptr;
    int m_fd = -1;
    std::uint16_t m_port = 0;
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_resumed{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::vector<std::thread> m_connections;
    std::vector<int> m_open;
    mutable std::mutex m_mutex;
    std::vector<ServerRequest> m_requests;
};

/// An HTTPS server on 127.0.0.1 that holds every request it reads without
/// answering, until `release`: the stand-in for a slow remote. Each connection
/// has its own thread, so any number of requests can be held at once.
class StallingTlsServer {
public:
    StallingTlsServer() {
        std::signal(SIGPIPE, SIG_IGN);
        m_ctx = test_server_context();
        m_port = listen_on_loopback(m_fd, 256);
        m_thread = std::thread([this] { loop(); });
    }
    ~StallingTlsServer() {
        release();
        m_stop = true;
        m_thread.join();
        for (auto& t : m_connections) t.join();
        close(m_fd);
        SSL_CTX_free(m_ctx);
    }
    [[nodiscard]] std::uint16_t port() const { return m_port; }
    /// Requests read and not answered yet.
    [[nodiscard]] std::size_t held() const {
        std::lock_guard l(m_mutex);
        return m_held;
    }
    /// Waits until `n` requests are held; false when that did not happen within `limit`.
    bool wait_held(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock l(m_mutex);
        return m_cv.wait_for(l, limit, [&] { return m_held >= n; });
    }
    /// Answers every held request (200 "ok") and every later one at once.
    void release() {
        {
            std::lock_guard l(m_mutex);
            m_released = true;
        }
        m_cv.notify_all();
    }

private:
    void loop() {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            int c = accept(m_fd, nullptr, nullptr);
            if (c < 0) continue;
            m_connections.emplace_back([this, c] {
                serve(c);
                close(c);
            });
        }
    }
    void serve(int c) {
        timeval tv{5, 0};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        SSL* ssl = SSL_new(m_ctx);
        SSL_set_fd(ssl, c);
        if (SSL_accept(ssl) == 1) {
            std::string in;
            char buf[4096];
            while (in.find("\r\n\r\n") == std::string::npos) {
                int n = SSL_read(ssl, buf, sizeof buf);
                if (n <= 0) break;
                in.append(buf, static_cast<std::size_t>(n));
            }
            if (in.find("\r\n\r\n") != std::string::npos) {
                std::unique_lock l(m_mutex);
                ++m_held;
                m_cv.notify_all();
                m_cv.wait(l, [&] { return m_released; });
                --m_held;
                l.unlock();
                const std::string out = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
                SSL_write(ssl, out.data(), static_cast<int>(out.size()));
                SSL_shutdown(ssl);
            }
        }
        SSL_free(ssl);
    }

    SSL_CTX* m_ctx = nullptr;
    int m_fd = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::vector<std::thread> m_connections;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::size_t m_held = 0;
    bool m_released = false;
};

/// Maps "test.invalid" and its subdomains (and "other.invalid") to 127.0.0.1,
/// unfiltered; every other name fails as an unknown name.
class LoopbackResolver final : public qarn_wallet_lib::net::Resolver {
public:
    qarn_wallet_lib::net::ResolveResult resolve(std::string_view name) const override {
        using namespace qarn_wallet_lib::net;
        const std::string h = lowercase_host(name);
        if (h == "test.invalid" || h.ends_with(".test.invalid") || h == "other.invalid")
            return std::vector<IpAddress>{IpAddress::from_v4(0x7F000001)};
        return ResolveError{std::nullopt, "failed to lookup address information: Name or service not known"};
    }
};

}  // namespace qarn_test
