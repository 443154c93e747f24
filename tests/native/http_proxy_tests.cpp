// proxy_fetch through the command body: its answers, its error records and phases,
// its log lines, and the body decoding, against a loopback TLS server.
#include "commands/http_proxy.hpp"
#include "net/encoding.hpp"
#include "net_test_server.hpp"
#include "platform/log.hpp"
#include "support/await_reply.hpp"
#include "support/command_harness.hpp"
#include "support/fake_app.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

namespace hp = qarn_wallet_lib::commands::http_proxy;
namespace net = qarn_wallet_lib::net;
namespace qlog = qarn_wallet_lib::log;
using qarn_wallet_lib::commands::Json;

namespace {

// Captures the proxy's log lines.
class LogCapture {
public:
    // The sink is handed every component's lines, so those with another target are dropped. It
    // holds this object's address, which is why the destructor has to clear it.
    LogCapture() {
        qlog::set_test_sink([this](qlog::Level, std::string_view target, std::string_view message) {
            if (target != "qarn_wallet_lib::commands::http_proxy") return;
            std::lock_guard l(m_mutex);
            m_lines.emplace_back(message);
        });
    }
    ~LogCapture() { qlog::set_test_sink({}); }
    // Returns a copy made under the lock, since a worker may log while a test is reading.
    std::vector<std::string> lines() const {
        std::lock_guard l(m_mutex);
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// test.invalid resolves to loopback; private.invalid stands for a name whose only
// address is private, refused as the public-only resolver refuses it.
class TestResolver final : public net::Resolver {
public:
    net::ResolveResult resolve(std::string_view name) const override {
        if (net::lowercase_host(name) == "private.invalid") {
            net::PublicOnlyResolver filter(std::nullopt, [](std::string_view) -> net::ResolveResult {
                return std::vector<net::IpAddress>{*net::IpAddress::parse("10.0.0.1")};
            });
            return filter.resolve(name);
        }
        return m_loopback.resolve(name);
    }

private:
    qarn_test::LoopbackResolver m_loopback;
};

std::unique_ptr<net::HttpClient> test_client() {
    net::ClientConfig cfg;
    // Keeps a proxy set in the environment of the test machine from changing where requests go.
    cfg.proxy = net::SystemProxy::direct();
    cfg.resolver = std::make_shared<TestResolver>();
    cfg.ca_file = qarn_test::net_data("test_ca.pem");
    // build returns a client or an error; std::get throws on the error, so a bad setup fails the
    // test at once.
    return std::move(std::get<0>(net::HttpClient::build(std::move(cfg))));
}

hp::ProxyFetchRequest get(std::string url, std::vector<std::pair<std::string, std::string>> headers = {}) {
    return {std::move(url), "GET", std::move(headers), std::nullopt, std::nullopt};
}

// Members are built in this order and destroyed in reverse: the log capture is in place before the
// client exists and is removed after the client is gone.
struct ProxyFetchTest : ::testing::Test {
    qarn_test::FakeApp app;
    LogCapture logs;
    std::unique_ptr<net::HttpClient> client = test_client();
    hp::ProxyFetchRequest last;

    // Turns the callback style of proxy_fetch_with into a plain call that returns the outcome.
    qarn_wallet_lib::commands::Outcome fetch(hp::ProxyFetchRequest req) {
        return qarn_test::await_reply([&](auto reply) { hp::proxy_fetch_with(app, *client, std::move(req), reply); });
    }
};

TEST_F(ProxyFetchTest, InvalidMethodAnswersAtOnceWithoutLogging) {
    // None of these is a valid HTTP token: one is empty, one holds a space and one a line break
    // that could split the request line.
    for (const char* method : {"", "GE T", "GET\r\n"}) {
        auto out = fetch({"https://example.com/", method, {}, std::nullopt, std::nullopt});
        ASSERT_FALSE(out.is_ok());
        // The method is quoted exactly as given, so for the empty one the message starts with the
        // colon.
        EXPECT_EQ(out.value(), Json({{"InvalidMethod", std::string(method) + ": invalid HTTP method"}}));
    }
    EXPECT_TRUE(logs.lines().empty());
}

TEST_F(ProxyFetchTest, RefusedDestinationsNameTheHostOnly) {
    auto bad = fetch(get("not a url"));
    // Nothing could be parsed, so there is no host to name and the field is empty.
    EXPECT_EQ(bad.value().dump(), R"({"DestinationRefused":{"reason":"invalid_url","host":"","phase":"connect"}})");
    auto http = fetch(get("http://Example.com/secret/path?key=abc"));
    EXPECT_EQ(http.value().dump(),
              R"({"DestinationRefused":{"reason":"not_https","host":"example.com","phase":"connect"}})");
    auto local = fetch(get("https://[::ffff:10.0.0.1]/x"));
    EXPECT_EQ(local.value()["DestinationRefused"]["host"], "[::ffff:a00:1]");
    auto priv = fetch(get("https://Private.Invalid/x?y"));
    EXPECT_EQ(priv.value().dump(),
              R"({"DestinationRefused":{"reason":"non_public_address","host":"private.invalid","phase":"connect"}})");

    const auto lines = logs.lines();
    // One line for each of the four refusals above, in the order they were made.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "[proxy_fetch] refused InvalidUrl destination (Connect): ");
    EXPECT_EQ(lines[1], "[proxy_fetch] refused NotHttps destination (Connect): example.com");
    for (const auto& l : lines) {
        EXPECT_EQ(l.find("secret"), std::string::npos) << l;
        EXPECT_EQ(l.find("key=abc"), std::string::npos) << l;
    }
}

TEST_F(ProxyFetchTest, AnswersStatusHeadersAndDecodedBody) {
    // The redirect handler needs the port, which is known only once the server is up. It is
    // captured by reference and filled in before the first request goes out.
    int port = 0;
    qarn_test::TestTlsServer server([&](const qarn_test::ServerRequest& r) {
        qarn_test::ServerResponse resp;
        if (r.target == "/missing") {
            resp.status = 404;
            resp.body = "nothing here";
        } else if (r.target == "/odd") {
            resp.status = 299;
        } else if (r.target == "/latin1") {
            // The label is quoted and mixed-case on purpose; it has to be matched in spite of
            // both.
            resp.headers = {{"Content-Type", "text/html; charset=\"Latin1\""},
                            {"Set-Cookie", "a=1"},
                            {"Set-Cookie", "b=2"},
                            {"X-Raw", "caf\xE9"}};
            resp.body = "caf\xE9 \x80";
        } else if (r.target == "/bom") {
            resp.headers = {{"Content-Type", "text/plain; charset=windows-1252"}};
            // Starts with the UTF-8 byte order mark, which contradicts the charset in the header
            // above.
            resp.body = "\xEF\xBB\xBFna\xC3\xAFve";
        } else if (r.target == "/private-hop") {
            resp.status = 302;
            resp.headers = {{"Location", "https://private.invalid:" + std::to_string(port) + "/"}};
        }
        return resp;
    });
    port = server.port();
    const std::string base = "https://test.invalid:" + std::to_string(port);

    auto missing = fetch(get(base + "/missing"));
    ASSERT_TRUE(missing.is_ok()) << missing.value().dump();
    EXPECT_EQ(missing.value()["status"], 404);
    EXPECT_EQ(missing.value()["status_text"], "Not Found");
    EXPECT_EQ(missing.value()["body"], "nothing here");
    auto odd = fetch(get(base + "/odd"));
    // 299 has no standard reason phrase, so the text is empty rather than made up.
    EXPECT_EQ(odd.value()["status_text"], "");

    // The page sets its User-Agent twice in different letter case; neither may reach the server,
    // while its accept header must.
    auto latin = fetch(get(base + "/latin1", {{"User-Agent", "page"}, {"uSER-aGENT", "page2"}, {"accept", "*/*"}}));
    ASSERT_TRUE(latin.is_ok());
    // Latin1 is read as windows-1252, as browsers do: E9 becomes é and 80 becomes the euro sign,
    // which strict ISO 8859-1 does not have.
    EXPECT_EQ(latin.value()["body"], "caf\xC3\xA9 \xE2\x82\xAC");
    // The answer keeps one value per header name, so of two cookies the later one is left.
    EXPECT_EQ(latin.value()["headers"]["set-cookie"], "b=2");
    // The byte E9 on its own is not valid UTF-8, so this header cannot go into the JSON answer and
    // is left out.
    EXPECT_FALSE(latin.value()["headers"].contains("x-raw"));
    EXPECT_EQ(latin.value()["headers"]["content-type"], "text/html; charset=\"Latin1\"");
    const auto sent = server.requests().back();
    EXPECT_EQ(sent.values("user-agent"), std::vector<std::string>{"QarnWallet/1.0 (+desktop)"});
    EXPECT_EQ(sent.values("accept"), std::vector<std::string>{"*/*"});

    auto bom = fetch(get(base + "/bom"));
    // The byte order mark wins over the declared charset and is removed. Read as windows-1252, C3
    // AF would have become two characters.
    EXPECT_EQ(bom.value()["body"], "na\xC3\xAFve");

    // The redirect target resolves only to a private address: refused in flight.
    auto hop = fetch(get(base + "/private-hop"));
    // The phase is in_flight, not connect, because the first request had already been sent when
    // the redirect was refused.
    EXPECT_EQ(hop.value().dump(),
              R"({"DestinationRefused":{"reason":"non_public_address","host":"private.invalid","phase":"in_flight"}})");
}

TEST_F(ProxyFetchTest, SendFailuresCarryKindAndPhase) {
    // A header name that is not a token: nothing is sent.
    auto bad_header = fetch(get("https://test.invalid:1/", {{"Bad Name", "v"}}));
    // The URL names port 1, but the header is refused while the request is being built, hence kind
    // "other" and not "connect".
    ASSERT_FALSE(bad_header.is_ok());
    const auto& bh = bad_header.value()["SendFailed"];
    EXPECT_EQ(bh["kind"], "other");
    EXPECT_EQ(bh["phase"], "connect");
    EXPECT_EQ(bh["host"], "test.invalid");
    EXPECT_EQ(bh["url"], "https://test.invalid:1/");

    // A port with no listener: connection refused before anything left.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The port is left at 0, so bind picks a free one and getsockname reads it back. The socket
    // never listens and is then closed, which leaves a port number where connecting is refused.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    const int closed_port = ntohs(sa.sin_port);
    close(fd);
    auto refused = fetch(get("https://test.invalid:" + std::to_string(closed_port) + "/path?q=secret"));
    ASSERT_FALSE(refused.is_ok());
    EXPECT_EQ(refused.value()["SendFailed"]["kind"], "connect");
    EXPECT_EQ(refused.value()["SendFailed"]["phase"], "connect");

    auto dns = fetch(get("https://unknown.example/"));
    // The test resolver does not know this name, so the lookup fails without any real DNS query.
    EXPECT_EQ(dns.value()["SendFailed"]["kind"], "dns");
    EXPECT_EQ(dns.value()["SendFailed"]["phase"], "connect");

    // The refused request above carried "secret" in its query; log lines may name the host but not
    // that.
    for (const auto& l : logs.lines()) EXPECT_EQ(l.find("secret"), std::string::npos) << l;
    EXPECT_NE(logs.lines().back().find("[proxy_fetch] Dns/Connect sending unknown.example : "), std::string::npos);
}

TEST(HostFailureLogTest, WarnsWhenAHostsStateChangesNotAtEveryRetry) {
    hp::HostFailureLog log;
    using K = hp::SendFailureKind;
    struct Step {
        const char* host;
        std::optional<K> failure;  // none: the host answered
        bool worth_a_line;
    };
    // The steps share one log and depend on each other: each expectation rests on what the earlier
    // steps recorded for that host.
    const Step steps[] = {
        {"a.example", K::Dns, true},                                            // starts failing
        {"a.example", K::Dns, false},                                           // the same again: a retry
        {"b.example", K::Dns, true},                                            // another host
        {"a.example", K::Timeout, true},                                        // fails another way
        {"a.example", K::Timeout, false},   {"a.example", std::nullopt, true},  // answers again
        {"a.example", std::nullopt, false},                                     // and again: nothing to say
        {"a.example", K::Timeout, true},                                        // failing anew after answering
    };
    for (const auto& s : steps) {
        // Both calls return whether the host's state changed: failed compares the kind with the
        // last one noted, answered asks whether the host had been failing.
        const bool said = s.failure ? log.failed(s.host, *s.failure) : log.answered(s.host);
        EXPECT_EQ(said, s.worth_a_line) << s.host << (s.failure ? " failed" : " answered");
    }
}

TEST_F(ProxyFetchTest, ARepeatedFailureOfOneHostIsWarnedOnce) {
    // The level is global, so the old one is kept and put back for the tests that follow.
    const auto was = qlog::current_level();
    qlog::set_level(qlog::Level::Warn);
    // A host name no other test here uses, so that the first failure is a new state and not a
    // repeat.
    const std::string host = "repeat-" + std::to_string(std::rand()) + ".example";
    const auto before = logs.lines().size();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(fetch(get("https://" + host + "/")).value()["SendFailed"]["kind"], "dns");
    std::size_t warned = 0;
    // Starts at the earlier line count, so only lines from these three fetches are looked at.
    for (std::size_t i = before; i < logs.lines().size(); ++i)
        if (logs.lines()[i].find("sending " + host) != std::string::npos) ++warned;
    qlog::set_level(was);
    EXPECT_EQ(warned, 1u);
}

TEST_F(ProxyFetchTest, ABodyThatStopsArrivingEndsAsATimeout) {
    qarn_test::TestTlsServer server([](const qarn_test::ServerRequest&) {
        qarn_test::ServerResponse resp;
        resp.body = "late";
        // Five seconds is well past the one-second floor the request below gets, so the client
        // gives up first.
        resp.stall = std::chrono::seconds(5);
        return resp;
    });
    auto req = get("https://test.invalid:" + std::to_string(server.port()) + "/slow");
    req.timeout_ms = 0;  // raised to the 1 s floor
    auto out = fetch(std::move(req));
    ASSERT_FALSE(out.is_ok());
    const auto& f = out.value()["SendFailed"];
    EXPECT_EQ(f["kind"], "timeout");
    EXPECT_EQ(f["phase"], "in_flight");
    // The headers did arrive, so the detail can give the status; only the start is compared
    // because the rest is the transport's own wording.
    EXPECT_EQ(f["detail"].get<std::string>().rfind("body read after http 200: ", 0), 0u) << f.dump();
    EXPECT_NE(logs.lines().back().find("[proxy_fetch] body read from test.invalid (HTTP 200) failed: "),
              std::string::npos);
}

TEST(ProxyFetchUnitTest, ClassifierAndDetailLimits) {
    struct Case {
        const char* text;
        bool connect_error;
        hp::SendFailureKind kind;
    };
    // The order of the checks shows in the first case: the text speaks of a certificate and of a
    // timeout, and the timeout wins. Known words decide even without the connect flag, as
    // "connection refused" shows; the flag decides only when no word is known.
    const Case cases[] = {
        {"ssl certificate problem | operation timed out", false, hp::SendFailureKind::Timeout},
        {"ssl certificate problem: self-signed certificate", true, hp::SendFailureKind::TlsCertificate},
        {"ssl connect error", true, hp::SendFailureKind::TlsHandshake},
        {"dns error: failed to lookup address information: name or service not known", true, hp::SendFailureKind::Dns},
        {"connection refused", false, hp::SendFailureKind::Connect},
        {"failure with no known words", true, hp::SendFailureKind::Connect},
        {"failure with no known words", false, hp::SendFailureKind::Other},
    };
    for (const auto& c : cases) {
        net::HttpFailure f;
        f.connect_error = c.connect_error;
        EXPECT_EQ(hp::classify(f, c.text), c.kind) << c.text;
    }
    net::HttpFailure built;
    // With both flags set the build error comes first: a request that could not be built never
    // tried to connect.
    built.build_error = built.connect_error = true;
    EXPECT_EQ(hp::classify(built, "builder error | invalid http header name"), hp::SendFailureKind::Other);

    net::HttpFailure chain;
    chain.chain = {"Error Sending Request", "ÉCHEC \xFF"};
    // The parts are joined with " | " and lower-cased beyond ASCII too, É to é, and the invalid
    // byte FF becomes U+FFFD. The expected text is split in two because the c of "chec" would
    // otherwise be read as part of the hex escape.
    EXPECT_EQ(hp::error_chain_text(chain),
              "error sending request | \xC3\xA9"
              "chec \xEF\xBF\xBD");

    std::string thousand;
    // Alternates one-byte and two-byte characters, so counting bytes and counting characters give
    // different results.
    for (int i = 0; i < 1000; ++i) thousand += i % 2 ? "\xC3\xA9" : "a";
    std::string out = "x";
    // The limit counts the characters added, not bytes and not what the string already holds: the
    // leading "x" plus 200 and 400 bytes makes 601.
    hp::push_chars_limited(out, thousand, 400);
    EXPECT_EQ(out.size(), 1 + 200 + 400u);  // 200 one-byte and 200 two-byte characters
    hp::push_chars_limited(out, thousand, 0);
    EXPECT_EQ(out.size(), 601u);

    // User name, password, port, path and query are dropped; the brackets of an IPv6 address stay.
    EXPECT_EQ(hp::url_host_for_log("https://User:pw@[::1]:8443/a?b"), "[::1]");
    EXPECT_EQ(hp::url_host_for_log("nope"), "");
}

TEST(ProxyFetchUnitTest, BodyDecodingByLabel) {
    using net::encoding::decode_body;
    struct Case {
        const char* content_type;
        std::string bytes;
        std::string text;
    };
    // No label and an unknown label both mean UTF-8, with U+FFFD for bad bytes. ASCII is read as
    // windows-1252, so 93 and 94 become curly quotes. In the utf-16be case D800 is a surrogate
    // without its partner. For iso-2022-kr the whole body gives a single U+FFFD. In the last case
    // the mark FF FE overrides the label. Strings holding zero bytes carry an explicit length, or
    // they would end at the first one.
    const Case cases[] = {
        {nullptr, "\xC3\xA9\xFF", "\xC3\xA9\xEF\xBF\xBD"},
        {"text/plain; charset=unknown-thing", "\xC3\xA9", "\xC3\xA9"},
        {"text/plain;charset= ASCII ", "\x93hi\x94", "\xE2\x80\x9Chi\xE2\x80\x9D"},
        {"text/plain; charset=utf-16le", std::string("h\0i\0", 4), "hi"},
        {"text/plain; charset=utf-16be", std::string("\0h\xD8\x00", 4), "h\xEF\xBF\xBD"},
        {"text/plain; charset=iso-2022-kr", "abc", "\xEF\xBF\xBD"},
        {"text/plain; charset=iso-8859-2", "\xB1", "\xC4\x85"},
        {"text/plain; charset=shift_jis", "\x82\xA0", "\xE3\x81\x82"},
        {"text/plain; charset=windows-1252", "\xFF\xFE" + std::string("h\0", 2), "h"},
    };
    for (const auto& c : cases) {
        // A null pointer stands for an absent header; a string_view must not be built from it.
        auto ct = c.content_type ? std::optional<std::string_view>(c.content_type) : std::nullopt;
        EXPECT_EQ(decode_body(c.bytes, ct), c.text) << (c.content_type ? c.content_type : "(none)");
    }
}

TEST(ProxyFetchSharedClientTest, UnbuildableClientAnswersAndIsRetried) {
    qarn_test::FakeApp app;
    // Has to be set before the call, because the failure arises while the client is being built.
    // The gopher scheme is not a proxy type it can use.
    setenv("https_proxy", "gopher://proxy.invalid", 1);
    auto failed = qarn_test::await_reply([&](auto r) { hp::proxy_fetch(app, get("https://example.com/"), r); });
    unsetenv("https_proxy");
    ASSERT_FALSE(failed.is_ok());
    const auto& f = failed.value()["SendFailed"];
    EXPECT_EQ(f["kind"], "other");
    EXPECT_EQ(f["phase"], "connect");
    EXPECT_EQ(f["detail"].get<std::string>().rfind("failed to build http client: ", 0), 0u);
    // The next call builds the client and goes on (here to the method check).
    auto next = qarn_test::await_reply([&](auto r) {
        hp::proxy_fetch(app, {"https://example.com/", "", {}, std::nullopt, std::nullopt}, r);
    });
    // An empty method is enough to show that the client was built this time, and no request has to
    // leave the machine.
    EXPECT_TRUE(next.value().contains("InvalidMethod"));
}

}  // namespace

namespace {

// While four times as many transfers as there are workers wait on a slow server,
// every worker stays free: another command answers before any transfer ends.
TEST(ProxyFetchStalledTest, StalledTransfersHoldNoWorker) {
    qarn_test::FakeApp app;
    qarn_test::CommandHarness harness(app);
    qarn_test::StallingTlsServer server;
    auto client = test_client();
    // With 4 workers, for example, this makes 16 transfers, so if each one held its worker, none
    // would be left.
    const std::size_t n = 4 * app.runtime().worker_count();
    // If either limit were below n, some transfers would queue inside the client and the server
    // would never hold all of them.
    ASSERT_LE(n, client->config().max_active);
    ASSERT_LE(n, client->config().max_host_connections);  // one host here
    const std::string url = "https://test.invalid:" + std::to_string(server.port()) + "/slow";

    // Guards answers, which the reply callbacks fill while the test thread reads it.
    std::mutex m;
    std::vector<qarn_wallet_lib::commands::Outcome> answers;
    for (std::size_t i = 0; i < n; ++i) {
        // As the command table runs a body: on a worker.
        app.runtime().spawn([&] {
            hp::proxy_fetch_with(app, *client, get(url), [&](qarn_wallet_lib::commands::Outcome o) {
                std::lock_guard l(m);
                answers.push_back(std::move(o));
            });
        });
    }
    // Waits until every request is at the server. Without this the command below could find a free
    // worker merely because the transfers had not started.
    ASSERT_TRUE(server.wait_held(n)) << server.held() << " of " << n << " requests reached the server";

    const auto status = harness.call("vault_status");
    // What the vault answers is of no interest here; it matters that a reply comes while all
    // transfers are stalled.
    EXPECT_TRUE(status.value.is_object() || status.value.is_string()) << status.value.dump();
    // Still n, so no transfer ended while the command ran.
    EXPECT_EQ(server.held(), n);
    {
        // The lock has its own block: it must be free again before the release, since the
        // callbacks and the wait below take it too.
        std::lock_guard l(m);
        EXPECT_TRUE(answers.empty());
    }

    server.release();
    ASSERT_TRUE(qarn_test::wait_until([&] {
        std::lock_guard l(m);
        return answers.size() == n;
    }));
    std::lock_guard l(m);
    for (const auto& a : answers) {
        ASSERT_TRUE(a.is_ok()) << a.value().dump();
        EXPECT_EQ(a.value()["body"], "ok");
    }
}

// The answer is capped as it will be written: control bytes take six bytes each.
TEST(ProxyFetchCapTest, AnswerIsCappedAfterEscaping) {
    qarn_test::FakeApp app;
    qarn_test::TestTlsServer server([](const qarn_test::ServerRequest& r) {
        qarn_test::ServerResponse resp;
        resp.headers = {{"Content-Type", "text/plain"}};
        resp.body = r.target == "/plain" ? std::string(1000, 'a') : std::string(1000, '\x01');
        return resp;
    });
    net::ClientConfig cfg;
    cfg.proxy = net::SystemProxy::direct();
    cfg.resolver = std::make_shared<TestResolver>();
    cfg.ca_file = qarn_test::net_data("test_ca.pem");
    // The small cap is the reason this test builds its own client instead of calling test_client.
    cfg.body_cap = 2000;
    auto client = std::move(std::get<0>(net::HttpClient::build(std::move(cfg))));
    const std::string base = "https://test.invalid:" + std::to_string(server.port());
    auto fetch = [&](const std::string& path) {
        return qarn_test::await_reply([&](auto r) { hp::proxy_fetch_with(app, *client, get(base + path), r); });
    };

    auto plain = fetch("/plain");
    ASSERT_TRUE(plain.is_ok());
    EXPECT_EQ(plain.value()["body"].get<std::string>().size(), 1000u);

    auto control = fetch("/control");
    ASSERT_FALSE(control.is_ok());
    const auto& f = control.value()["SendFailed"];
    EXPECT_EQ(f["kind"], "other");
    // The request succeeded and its body was read before the size check failed, so the phase is
    // in_flight.
    EXPECT_EQ(f["phase"], "in_flight");
    EXPECT_EQ(f["detail"], "body read after http 200: body larger than 2000 bytes once escaped");

    // One term for each character: the letter as it is, two bytes each for the quote, the
    // backslash and the newline, six for 01, and one for 7F, which JSON does not require to be
    // escaped. That makes 14, without the surrounding quotes.
    EXPECT_EQ(hp::json_escaped_size("a\"\\\n\x01\x7f"), 1u + 2 + 2 + 2 + 6 + 1);
}

}  // namespace

namespace {

// A field given twice anywhere inside `req` is an argument error; the message
// reader would otherwise keep only the last one.
TEST(ProxyFetchArgsTest, AFieldGivenTwiceIsAnArgumentError) {
    qarn_test::FakeApp app;
    qarn_test::CommandHarness harness(app);
    // The repeats cover a changed value, a name nested inside headers, and a null second value.
    // Two of the requests would end with an empty method, so an argument error there shows that
    // the duplicate is found before the method is checked.
    const struct {
        const char* req;
        const char* field;
    } cases[] = {
        {R"({"url":"https://a.example/","url":"http://127.0.0.1/","method":"GET","headers":{}})", "url"},
        {R"({"url":"https://a.example/","method":"GET","method":"","headers":{}})", "method"},
        {R"({"url":"https://a.example/","method":"GET","headers":{"X-A":"1","X-A":"2"}})", "X-A"},
        {R"({"url":"https://a.example/","method":"","headers":{},"timeout_ms":1,"timeout_ms":null})", "timeout_ms"},
    };
    for (const auto& c : cases) {
        // The message is put together as text because a Json object cannot hold the same key
        // twice.
        const std::string raw = std::string("7:{\"cmd\":\"proxy_fetch\",\"args\":{\"req\":") + c.req + "}}";
        auto reply = harness.send_raw(raw);
        // A bounded wait, so a missing reply fails the test instead of hanging it.
        ASSERT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const Json r = Json::parse(reply.get());
        EXPECT_EQ(r["ok"], false);
        EXPECT_EQ(r["v"],
                  "invalid args `req` for command `proxy_fetch`: duplicate field `" + std::string(c.field) + "`")
            << c.req;
    }
    // Once each, the same request reads and goes on (here to the method check).
    auto once = harness.call("proxy_fetch",
                             {{"req", {{"url", "https://a.example/"}, {"method", ""}, {"headers", Json::object()}}}});
    // The empty method stops the request before any network use, and this error can only come from
    // arguments that were read.
    EXPECT_EQ(once.value, Json({{"InvalidMethod", ": invalid HTTP method"}}));
}

}  // namespace
