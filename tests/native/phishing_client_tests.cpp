/*
 * Fetches phishing lists over real sockets on loopback, first with the HTTP client alone and then
 * with the whole refresh task. Small servers play the mirrors: each test gives them a handler,
 * points the client at their ports and checks the outcome. In the task tests the first mirror
 * fails, so the list has to come from the second within the same attempt. The task's clock, random
 * source and sleep are injected, so its waiting costs no real time. The task must load its
 * start-up list and build its client before it makes an attempt.
 */
#include "commands/phishing.hpp"
#include "phishing_fixtures.hpp"
#include "phishing_log_capture.hpp"
#include "security/phishing/refresh.hpp"
#include "net_test_server.hpp"
#include "support/await_reply.hpp"
#include "support/fake_app.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using namespace phishing_fixtures;
namespace rf = qarn_wallet_lib::security::phishing::refresh;
namespace net = qarn_wallet_lib::net;

struct Request {
    std::string head;  // request line and headers
};
// The server adds Content-Length and Connection itself, so a handler lists only extra headers.
struct Response {
    int status = 200;
    std::string headers;  // extra header lines, each ending in \r\n
    std::string body;
};

/// A plain-HTTP mirror on 127.0.0.1: one connection at a time, each answer closes it.
class LoopbackMirror {
public:
    // A client may hang up before the whole answer is written, as it can with a list over the
    // limit. By default that write would raise SIGPIPE and end the test process; when ignored,
    // write() just returns an error.
    explicit LoopbackMirror(std::function<Response(const Request&)> handler) : m_handler(std::move(handler)) {
        std::signal(SIGPIPE, SIG_IGN);
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays zero, so the system picks a free one and mirrors can run side by side.
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        ::listen(m_fd, 8);
        // The chosen port is known only after bind, so it is read back and converted from network
        // byte order for url().
        socklen_t len = sizeof sa;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len);
        m_port = ntohs(sa.sin_port);
        // The thread starts last, once the socket and the port are set, because serve() uses the
        // members at once.
        m_thread = std::thread([this] { serve(); });
    }
    // The thread is joined before the socket is closed, so serve() never polls a descriptor that
    // is closed or reused. The join takes about 20 ms at most when the server is idle.
    ~LoopbackMirror() {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    std::string url(std::string_view path = "/phishing/v1/list.bin") const {
        return fmt::format("http://127.0.0.1:{}{}", m_port, path);
    }
    // Returns a copy made under the lock, since the server thread may add a request while the test
    // reads.
    std::vector<Request> requests() const {
        std::lock_guard l(m_mutex);
        return m_requests;
    }

private:
    void serve() {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            // The timeout lets the loop look at m_stop every 20 ms. A plain blocking accept would
            // leave the destructor waiting for a connection that never comes.
            if (::poll(&p, 1, 20) <= 0) continue;
            const int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0) continue;
            std::string in;
            char buf[4096];
            // Reads up to the blank line that ends the headers, which may arrive in several
            // pieces. A client that closes early ends the loop too, and what came in so far is
            // kept.
            while (in.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                in.append(buf, static_cast<std::size_t>(n));
            }
            // The cut drops the final line break, so a test looks for a header by the \r\n in
            // front of it, not the one behind.
            Request req{in.substr(0, in.find("\r\n\r\n"))};
            {
                // The request is stored before the answer goes out, so once fetch() has returned,
                // requests().back() is the request it made.
                std::lock_guard l(m_mutex);
                m_requests.push_back(req);
            }
            const Response r = m_handler(req);
            // Each extra header brings its own \r\n, so the \r\n at the end of the format makes
            // the blank line before the body.
            std::string out = fmt::format("HTTP/1.1 {} X\r\nContent-Length: {}\r\nConnection: close\r\n{}\r\n",
                                          r.status, r.body.size(), r.headers);
            out += r.body;
            std::size_t done = 0;
            while (done < out.size()) {
                // write() may take only part of a large body, so the loop goes on from where it
                // stopped. It gives up when the client has closed the connection.
                const ssize_t n = ::write(c, out.data() + done, out.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            ::close(c);
        }
    }

    std::function<Response(const Request&)> m_handler;
    int m_fd = -1;
    std::uint16_t m_port = 0;
    // Set by the test's thread and read by the server's, hence atomic.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    // Guards m_requests, and is mutable so that the const requests() can lock it.
    mutable std::mutex m_mutex;
    std::vector<Request> m_requests;
};

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value. On
// failure the caller gets null.
std::unique_ptr<rf::ListFetcher> http_client() {
    std::string error;
    auto c = rf::make_refresh_client(error, rf::refresh_client_config());
    EXPECT_TRUE(c) << error;
    return c;
}

TEST(PhishingClientTest, AnswersBecomeFetchOutcomes) {
    LoopbackMirror mirror([](const Request& r) -> Response {
        // The space after the path makes the match exact, so "/ok" would not also match a longer
        // path.
        if (r.head.find("GET /ok ") == 0)
            return {200, "ETag: \"v1\"\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n", "body"};
        if (r.head.find("GET /same ") == 0) return {304, "Date: Sun, 06 Nov 1994 08:49:38 GMT\r\n", ""};
        if (r.head.find("GET /moved ") == 0) return {302, "Location: /ok\r\n", ""};
        // This body is exactly at the limit and the next one is a single byte over it, so the two
        // together pin the boundary.
        if (r.head.find("GET /max ") == 0) return {200, "", std::string(ph::LIST_MAX_FILE, 'x')};
        if (r.head.find("GET /over ") == 0) return {200, "", std::string(ph::LIST_MAX_FILE + 1, 'x')};
        return {404, "", "missing"};
    });
    auto client = http_client();

    auto ok = client->fetch(mirror.url("/ok"), std::string("\"v0\""));
    ASSERT_TRUE(std::holds_alternative<rf::Fetched>(ok));
    EXPECT_EQ(std::get<rf::Fetched>(ok).body, to_bytes("body"));
    EXPECT_EQ(std::get<rf::Fetched>(ok).etag, "\"v1\"");
    // Sun, 06 Nov 1994 08:49:37 GMT is 784111777 in Unix seconds. The 304 below is dated one
    // second later, so a date kept from this answer would be noticed.
    EXPECT_EQ(std::get<rf::Fetched>(ok).server_date, 784111777u);
    const std::string head = mirror.requests().back().head;
    EXPECT_NE(head.find("\r\nIf-None-Match: \"v0\""), std::string::npos);
    EXPECT_NE(head.find("\r\nUser-Agent: QarnWallet/1.0 (+desktop)"), std::string::npos);

    // With no stored tag the request carries no If-None-Match, yet a 304 is still reported as not
    // modified.
    auto same = client->fetch(mirror.url("/same"), std::nullopt);
    ASSERT_TRUE(std::holds_alternative<rf::NotModified>(same));
    EXPECT_EQ(std::get<rf::NotModified>(same).server_date, 784111778u);
    EXPECT_EQ(mirror.requests().back().head.find("If-None-Match"), std::string::npos);

    // Gives the failure text, or a fixed string for another outcome, so a wrong result shows up as
    // a failed comparison and not as an exception.
    auto text = [&](const std::string& path) {
        auto out = client->fetch(mirror.url(path), std::nullopt);
        return std::holds_alternative<rf::Failed>(out) ? std::get<rf::Failed>(out).text : std::string("not failed");
    };
    EXPECT_EQ(text("/missing"), "HTTP 404");
    EXPECT_EQ(text("/moved"), "HTTP 302");  // redirects are not followed
    EXPECT_EQ(text("/over"), "the list is over 8 MiB");
    auto max = client->fetch(mirror.url("/max"), std::nullopt);
    ASSERT_TRUE(std::holds_alternative<rf::Fetched>(max));
    EXPECT_EQ(std::get<rf::Fetched>(max).body.size(), ph::LIST_MAX_FILE);

    // A mirror that has gone away: the port no longer listens.
    std::string dead_url;
    {
        // The mirror lives only in this block. Its destructor closes the listening socket, which
        // leaves a well-formed URL that nothing answers.
        LoopbackMirror m([](const Request&) { return Response{}; });
        dead_url = m.url();
    }
    const auto dead = client->fetch(dead_url, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<rf::Failed>(dead));
    // The wording of a connection failure is left open; it only has to say something.
    EXPECT_FALSE(std::get<rf::Failed>(dead).text.empty());
}

TEST(PhishingClientTest, RefreshFromALoopbackMirrorPutsTheListInForce) {
    qarn_test::FakeApp app;
    (void)app.states().manage<ph::PhishingState>();
    LogCapture log;
    // Taken from the fake clock, so the list versions and the expected status are built from the
    // same time.
    const std::uint64_t now = ph::unix_now_secs(app.clock());
    // The built-in list is 100 s older than the one on the mirror, so the download counts as
    // newer.
    const Bytes builtin =
        signed_list(payload(now - 100, nlohmann::json::array({{{"name", "qarn"}, {"tolerance", 0}}})));
    // Signed with key B, not the default key, so the update also shows that the pins accept a
    // second key.
    const Bytes newer = signed_list(
        payload(now, nlohmann::json::array({{{"name", "qarn"}, {"tolerance", 0}, {"blocklist", {"evil.example"}}}})),
        TEST_KEY_B());
    // A 500 from the first mirror makes the attempt go on to the fallback.
    LoopbackMirror primary([](const Request&) { return Response{500, "", ""}; });
    LoopbackMirror fallback([&](const Request&) {
        return Response{200, "ETag: \"n\"\r\n", std::string(newer.begin(), newer.end())};
    });

    const auto cache = *app.local_data_dir() / "phishing" / "list.bin";
    rf::RefreshDeps d;
    d.keys = test_pins();
    d.builtin_file = builtin;
    d.mirrors = {primary.url(), fallback.url()};
    d.make_client = [](std::string& error) { return rf::make_refresh_client(error, rf::refresh_client_config()); };
    // A fixed 0 takes the randomness out of the schedule. The first attempt then falls 30 s after
    // the start, which is the lastAttemptAt of now + 30 expected below.
    d.uniform = [] { return 0.0; };
    // Sleeping moves the fake clock forward, so the wait for the deadline returns at once and
    // still ends at the right time.
    d.sleep = [&](std::chrono::nanoseconds ns) { app.fake_clock.advance(ns); };
    int hooks = 0;
    // The dependencies are moved into the task, so d is not used after this. The task is declared
    // after the mirrors and the counter it refers to, and so is destroyed before them.
    rf::RefreshTask task(
        app, cache, [&](auto&) { ++hooks; }, std::move(d));
    task.start_up_load();
    ASSERT_TRUE(task.build_client());
    task.schedule_first();
    task.wait_for_deadline();
    task.schedule_after(task.attempt());

    // One call in all, over both the start-up load and the successful attempt.
    EXPECT_EQ(hooks, 1);
    std::ifstream in(cache, std::ios::binary);
    // The cache holds the signed file byte for byte as the mirror sent it, not a rewritten form.
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), newer);
    const auto status =
        qarn_test::await_reply([&](auto r) { qarn_wallet_lib::commands::phishing::phishing_status(app, r); }).value();
    // Comparing the dumped text fixes the order of the keys as well as the values.
    EXPECT_EQ(
        status.dump(),
        fmt::format(
            R"({{"source":"remote","version":{},"generatedAt":"{}","stale":false,"ageDays":0,"lastAttemptAt":{},"lastError":null,"droppedEntries":0}})",
            now, iso_time(now), now + 30));
    // Only the downloaded list blocks evil.example, so this verdict shows that checks use the new
    // list and not the built-in one.
    EXPECT_EQ(qarn_test::await_reply([&](auto r) {
                  qarn_wallet_lib::commands::phishing::phishing_check(app, "https://evil.example/", r);
              }).value()["verdict"],
              "blocked");
}

// The production road: https mirrors, verified against the test authority, their
// names mapped to loopback by the test-only resolver.
TEST(PhishingClientTest, RefreshOverTlsThroughTheTestResolver) {
    qarn_test::FakeApp app;
    (void)app.states().manage<ph::PhishingState>();
    LogCapture log;
    const std::uint64_t now = ph::unix_now_secs(app.clock());
    const Bytes builtin =
        signed_list(payload(now - 100, nlohmann::json::array({{{"name", "qarn"}, {"tolerance", 0}}})));
    const Bytes newer = signed_list(
        payload(now, nlohmann::json::array({{{"name", "qarn"}, {"tolerance", 0}, {"blocklist", {"evil.example"}}}})));
    qarn_test::TestTlsServer primary([](const qarn_test::ServerRequest&) {
        return qarn_test::ServerResponse{404, {}, "", {}};
    });
    qarn_test::TestTlsServer fallback([&](const qarn_test::ServerRequest&) {
        return qarn_test::ServerResponse{200, {{"ETag", "\"tls\""}}, std::string(newer.begin(), newer.end()), {}};
    });
    // Names under .invalid are reserved and do not exist in public DNS, so these URLs work only
    // through the test resolver.
    const std::string p_url = fmt::format("https://primary.test.invalid:{}/phishing/v1/list.bin", primary.port());
    const std::string f_url = fmt::format("https://fallback.test.invalid:{}/phishing/v1/list.bin", fallback.port());

    rf::RefreshDeps d;
    d.keys = test_pins();
    d.builtin_file = builtin;
    d.mirrors = {p_url, f_url};
    d.make_client = [](std::string& error) {
        // Starts from the client's normal configuration and replaces just the resolver and the
        // certificate authority, so its other settings are tested as they are.
        net::ClientConfig c = rf::refresh_client_config();
        c.resolver = std::make_shared<qarn_test::LoopbackResolver>();
        c.ca_file = qarn_test::net_data("test_ca.pem");
        return rf::make_refresh_client(error, std::move(c));
    };
    d.uniform = [] { return 0.5; };
    d.sleep = [&](std::chrono::nanoseconds ns) { app.fake_clock.advance(ns); };
    // The empty braces pass no update hook; the attempt still has to succeed without one.
    rf::RefreshTask task(app, *app.local_data_dir() / "phishing" / "list.bin", {}, std::move(d));
    task.start_up_load();
    ASSERT_TRUE(task.build_client());
    // attempt() is called directly, with no schedule or wait, since only the transfer matters
    // here.
    EXPECT_EQ(task.attempt(), rf::AttemptResult::Updated);
    auto& state = app.state<ph::PhishingState>();
    EXPECT_EQ(ph::list_in_force(state)->version, now);
    EXPECT_EQ(state.refresh_status().etag, "\"tls\"");
    // The first mirror answered 404, but an attempt that ends in an update leaves no error behind.
    EXPECT_EQ(state.refresh_status().last_error, std::nullopt);
}

}  // namespace
