// An HTTP/2 server over TLS on 127.0.0.1 with tight limits, for the client's
// tests: after `streams_per_connection` streams a connection sends GOAWAY naming
// the last stream it took, and every later stream on it is never processed.
// Each connection has its own thread; every answer is 200 with the path as body.
#pragma once

#include "net_test_server.hpp"

#include <nghttp2/nghttp2.h>
#include <openssl/ssl.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qarn_test {

// One thread accepts, and each accepted connection gets a thread that runs serve. The nghttp2
// callbacks run inside serve's send and receive calls, on that same thread, so only the atomics
// and the read-only settings are shared between connections.
class H2TestServer {
public:
    explicit H2TestServer(int streams_per_connection) : m_limit(streams_per_connection) {
        // Writing to a connection the client has closed would otherwise raise SIGPIPE and end the
        // whole test process.
        std::signal(SIGPIPE, SIG_IGN);
        m_ctx = test_server_context();
        SSL_CTX_set_alpn_select_cb(
            m_ctx,
            [](SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen,
               void*) -> int {
                unsigned char* sel = nullptr;
                // A return of 1 means that the client offered h2. For any other offer the
                // handshake goes on without an agreed protocol.
                if (nghttp2_select_next_protocol(&sel, outlen, in, inlen) != 1) return SSL_TLSEXT_ERR_NOACK;
                *out = sel;
                return SSL_TLSEXT_ERR_OK;
            },
            nullptr);
        // The socket is listening before the thread starts, so a client may connect as soon as the
        // constructor returns, and m_port is never written while another thread runs.
        m_port = listen_on_loopback(m_fd, 256);
        m_thread = std::thread([this] { loop(); });
    }
    // The order matters: the accept thread is the only one that appends to m_connections, so it is
    // joined before the vector is walked. The socket and the TLS context go last, once no thread
    // can use them.
    ~H2TestServer() {
        m_stop = true;
        m_thread.join();
        for (auto& t : m_connections) t.join();
        close(m_fd);
        SSL_CTX_free(m_ctx);
    }
    [[nodiscard]] std::uint16_t port() const { return m_port; }
    [[nodiscard]] int connections() const { return m_accepted.load(); }
    /// Requests answered.
    [[nodiscard]] int answered() const { return m_answered.load(); }

private:
    // State of one connection, living on serve's stack and handed to each callback as its user
    // pointer. One thread touches it, so it needs no lock.
    struct Conn {
        H2TestServer* server = nullptr;
        SSL* ssl = nullptr;
        int taken = 0;
        std::map<int32_t, std::string> paths;
        std::map<int32_t, std::string> bodies;
    };

    void loop() {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            // The 50 ms limit is what lets the loop notice m_stop when no client connects.
            if (poll(&p, 1, 50) <= 0) continue;
            int c = accept(m_fd, nullptr, nullptr);
            if (c < 0) continue;
            ++m_accepted;
            m_connections.emplace_back([this, c] {
                serve(c);
                close(c);
            });
        }
    }

    // May report fewer bytes than it was given; nghttp2 then calls again with the rest.
    static ssize_t on_send(nghttp2_session*, const uint8_t* data, size_t length, int, void* user) {
        auto* conn = static_cast<Conn*>(user);
        const int n = SSL_write(conn->ssl, data, static_cast<int>(length));
        return n > 0 ? n : NGHTTP2_ERR_CALLBACK_FAILURE;
    }
    static int on_begin_headers(nghttp2_session* s, const nghttp2_frame* frame, void* user) {
        auto* conn = static_cast<Conn*>(user);
        // Trailers also arrive as HEADERS but in another category, so they do not count as a new
        // stream.
        if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
        // Streams past the limit are never processed: GOAWAY names the last one taken.
        if (++conn->taken == conn->server->m_limit) {
            // Equality makes this happen once per connection. With a limit of 2, client streams 1
            // and 3 are taken and the GOAWAY names 3. The count starts at 1 here, so a limit of 0
            // never sends one.
            nghttp2_submit_goaway(s, NGHTTP2_FLAG_NONE, frame->hd.stream_id, NGHTTP2_NO_ERROR, nullptr, 0);
        }
        return 0;
    }
    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                         const uint8_t* value, size_t valuelen, uint8_t, void* user) {
        auto* conn = static_cast<Conn*>(user);
        if (std::string_view(reinterpret_cast<const char*>(name), namelen) == ":path")
            conn->paths[frame->hd.stream_id].assign(reinterpret_cast<const char*>(value), valuelen);
        return 0;
    }
    // Hands out the stored body from the front and erases what was copied, so a body longer than
    // the buffer takes several calls. The end flag goes out together with the last bytes.
    static ssize_t read_body(nghttp2_session*, int32_t stream_id, uint8_t* buf, size_t length, uint32_t* flags,
                             nghttp2_data_source*, void* user) {
        auto* conn = static_cast<Conn*>(user);
        std::string& body = conn->bodies[stream_id];
        const std::size_t n = std::min(length, body.size());
        std::memcpy(buf, body.data(), n);
        body.erase(0, n);
        if (body.empty()) *flags |= NGHTTP2_DATA_FLAG_EOF;
        return static_cast<ssize_t>(n);
    }
    static int on_frame_recv(nghttp2_session* s, const nghttp2_frame* frame, void* user) {
        auto* conn = static_cast<Conn*>(user);
        // A request is complete when END_STREAM arrives, on HEADERS if it has no body or on its
        // last DATA frame otherwise.
        if ((frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) ||
            (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0 || !conn->paths.contains(frame->hd.stream_id)) {
            return 0;
        }
        // A request for /a is answered with the five bytes "ok /a". The text is kept in the
        // connection because read_body fetches it later.
        conn->bodies[frame->hd.stream_id] = "ok " + conn->paths[frame->hd.stream_id];
        const nghttp2_nv status{const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(":status")),
                                const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>("200")), 7, 3,
                                NGHTTP2_NV_FLAG_NONE};
        nghttp2_data_provider body{};
        body.read_callback = read_body;
        nghttp2_submit_response(s, frame->hd.stream_id, &status, 1, &body);
        // Counts responses when they are queued; the bytes leave at serve's next
        // nghttp2_session_send.
        ++conn->server->m_answered;
        return 0;
    }

    // Runs one connection to its end. The caller owns the socket and closes it afterwards; a
    // failed handshake returns early but still counts in connections().
    void serve(int c) {
        // The handshake may wait for a client that a busy machine runs late; only
        // after it do reads time out every 100 ms, so the loop sees m_stop.
        timeval handshake{10, 0};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &handshake, sizeof handshake);
        SSL* ssl = SSL_new(m_ctx);
        SSL_set_fd(ssl, c);
        if (SSL_accept(ssl) != 1) {
            SSL_free(ssl);
            return;
        }
        timeval tv{0, 100'000};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        Conn conn;
        conn.server = this;
        conn.ssl = ssl;
        nghttp2_session_callbacks* cbs = nullptr;
        nghttp2_session_callbacks_new(&cbs);
        nghttp2_session_callbacks_set_send_callback(cbs, on_send);
        nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, on_begin_headers);
        nghttp2_session_callbacks_set_on_header_callback(cbs, on_header);
        nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, on_frame_recv);
        nghttp2_session* session = nullptr;
        nghttp2_session_server_new(&session, cbs, &conn);
        nghttp2_session_callbacks_del(cbs);
        // The server's first frame has to be SETTINGS, even an empty one that keeps the defaults.
        nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, nullptr, 0);
        char buf[16384];
        // Once the GOAWAY is sent and the taken streams are finished, nghttp2 wants neither to
        // read nor to write, and the loop ends by itself.
        while (!m_stop && (nghttp2_session_want_read(session) || nghttp2_session_want_write(session))) {
            // Sending comes before the read, which may block for 100 ms, so responses queued by
            // the last input do not wait for more.
            if (nghttp2_session_send(session) != 0) break;
            const int n = SSL_read(ssl, buf, sizeof buf);
            if (n > 0) {
                if (nghttp2_session_mem_recv(session, reinterpret_cast<const uint8_t*>(buf), static_cast<size_t>(n)) <
                    0)
                    break;
                continue;
            }
            const int err = SSL_get_error(ssl, n);
            // A read that ran into the 100 ms timeout is not an error: it shows up as WANT_READ,
            // or as a system error with EAGAIN, and the loop goes round again.
            if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_SYSCALL) break;
            if (err == SSL_ERROR_SYSCALL && errno != EAGAIN && errno != EWOULDBLOCK) break;
        }
        nghttp2_session_send(session);
        nghttp2_session_del(session);
        SSL_shutdown(ssl);
        SSL_free(ssl);
        // Read what the client still sends before closing, as servers linger: closing
        // with unread data would reset the connection and drop the GOAWAY with it.
        shutdown(c, SHUT_WR);
        // At most 20 reads of up to 100 ms each, so a client that stays silent holds this thread
        // for about two seconds.
        for (int i = 0; i < 20 && !m_stop; ++i) {
            const ssize_t n = ::read(c, buf, sizeof buf);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
        }
    }

    int m_limit;
    SSL_CTX* m_ctx = nullptr;
    int m_fd = -1;
    std::uint16_t m_port = 0;
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_answered{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::vector<std::thread> m_connections;
};

}  // namespace qarn_test
