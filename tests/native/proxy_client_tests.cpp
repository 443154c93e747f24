// Destination rules, the public-address tests, the resolver filter, the redirect
// guard, the system proxy snapshot, and the client against a loopback TLS server.
#include "net/destination.hpp"
#include "net/http_client.hpp"
#include "net/system_proxy.hpp"
#include "net/url.hpp"
#include "net_test_server.hpp"
#include "support/fake_app.hpp"
#if QARN_TEST_H2
#include "h2_test_server.hpp"
#endif

#include <atomic>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace net = qarn_wallet_lib::net;
namespace url = qarn_wallet_lib::net::url;
using net::RefusalReason;

namespace {

url::Url U(std::string_view s) {
    auto u = url::parse(s);
    if (!u) throw std::runtime_error("test URL does not parse: " + std::string(s));
    return *u;
}

TEST(ProxyClientTest, PublicIpv4Boundaries) {
    const std::pair<const char*, bool> cases[] = {
        {"172.15.255.255", true},  {"172.16.0.0", false},   {"172.31.255.255", false},  {"172.32.0.0", true},
        {"100.63.255.255", true},  {"100.64.0.0", false},   {"100.127.255.255", false}, {"100.128.0.0", true},
        {"198.17.255.255", true},  {"198.18.0.0", false},   {"198.19.255.255", false},  {"198.20.0.0", true},
        {"223.255.255.255", true}, {"224.0.0.0", false},    {"255.255.255.255", false}, {"0.1.2.3", false},
        {"10.255.255.255", false}, {"127.0.0.1", false},    {"169.254.1.1", false},     {"192.0.0.8", false},
        {"192.0.2.1", false},      {"192.168.1.1", false},  {"198.51.100.7", false},    {"203.0.113.9", false},
        {"192.0.1.255", true},     {"93.184.216.34", true}, {"8.8.8.8", true},
    };
    for (const auto& [text, expected] : cases) {
        auto ip = net::IpAddress::parse(text);
        ASSERT_TRUE(ip) << text;
        EXPECT_EQ(net::is_public_ipv4(ip->v4()), expected) << text;
    }
}

TEST(ProxyClientTest, PublicIpv6) {
    const std::pair<const char*, bool> cases[] = {
        {"2001:db8::1", false},
        {"3fff:fff::1", false},
        {"2001:0:1::1", false},
        {"3fff:1000::1", true},
        {"2001:4860::8888", true},
        {"2002:808:808::1", true},
        {"2002:a00:1::1", false},
        {"::", false},
        {"::1", false},
        {"::ffff:8.8.8.8", true},
        {"::ffff:10.0.0.1", false},
        {"64:ff9b::808:808", true},
        {"64:ff9b::c0a8:1", false},
        {"64:ff9b:1::808:808", true},
        {"64:1::1", false},
        {"fc00::1", false},
        {"fe80::1", false},
        {"ff02::1", false},
        {"2001:2::1", false},
        {"2001:10::1", false},
        {"2001:20::1", true},
        {"::8.8.8.8", false},
        {"4000::1", false},
    };
    for (const auto& [text, expected] : cases) {
        auto ip = net::IpAddress::parse(text);
        ASSERT_TRUE(ip && ip->v6) << text;
        EXPECT_EQ(net::is_public_ipv6(ip->bytes), expected) << text;
    }
}

TEST(ProxyClientTest, CheckDestination) {
    struct Case {
        const char* url;
        std::optional<net::DestinationRefusal> expected;
    };
    const Case cases[] = {
        {"http://example.com/x", net::DestinationRefusal{RefusalReason::NotHttps, "example.com"}},
        {"ftp://example.com/", net::DestinationRefusal{RefusalReason::NotHttps, "example.com"}},
        {"data:text/plain,x", net::DestinationRefusal{RefusalReason::NotHttps, ""}},
        {"HTTPS://Example.com/", std::nullopt},
        {"https://127.0.0.1/", net::DestinationRefusal{RefusalReason::NonPublicHost, "127.0.0.1"}},
        {"https://0x7f.1/", net::DestinationRefusal{RefusalReason::NonPublicHost, "127.0.0.1"}},
        {"https://[::1]/", net::DestinationRefusal{RefusalReason::NonPublicHost, "[::1]"}},
        {"https://[::ffff:10.0.0.1]/", net::DestinationRefusal{RefusalReason::NonPublicHost, "[::ffff:a00:1]"}},
        {"https://[64:ff9b::c0a8:1]/", net::DestinationRefusal{RefusalReason::NonPublicHost, "[64:ff9b::c0a8:1]"}},
        {"https://[2002:0808:0808::1]/", std::nullopt},
        {"https://localhost./", net::DestinationRefusal{RefusalReason::NonPublicHost, "localhost."}},
        {"https://A.LOCALHOST/", net::DestinationRefusal{RefusalReason::NonPublicHost, "a.localhost"}},
        // An empty first label is still under ".localhost" (a proxy would resolve it to its own loopback).
        {"https://.localhost/", net::DestinationRefusal{RefusalReason::NonPublicHost, ".localhost"}},
        {"https://.LocalHost../", net::DestinationRefusal{RefusalReason::NonPublicHost, ".localhost.."}},
        {"https://localhost.example.com/", std::nullopt},
        {"https://user:pw@93.184.216.34:8443/a?b", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(net::check_destination(U(c.url)), c.expected) << c.url;
    EXPECT_EQ(net::DestinationRefusal({RefusalReason::NonPublicAddress, "h"}).text(),
              "NonPublicAddress destination: h");
}

#if defined(QARN_AUTOMATION)
TEST(ProxyClientTest, LoopbackHostResolverTakesACommaSeparatedList) {
    auto rest = std::make_shared<net::PlainResolver>([](std::string_view) -> net::ResolveResult {
        return std::vector<net::IpAddress>{*net::IpAddress::parse("93.184.216.34")};
    });
    net::LoopbackHostResolver resolver(" relay.test.invalid, ,Relay-Fallback.test.invalid.,eth.test.invalid ", rest);
    const std::pair<const char*, const char*> cases[] = {
        {"relay.test.invalid", "127.0.0.1"},
        {"RELAY-FALLBACK.test.invalid", "127.0.0.1"},
        {"eth.test.invalid.", "127.0.0.1"},
        {"other.test.invalid", "93.184.216.34"},
        {"relay.test.invalid.example", "93.184.216.34"},
        {"", "93.184.216.34"},
    };
    for (const auto& [name, want] : cases) {
        auto r = resolver.resolve(name);
        ASSERT_TRUE(std::holds_alternative<std::vector<net::IpAddress>>(r)) << name;
        EXPECT_EQ(std::get<0>(r).at(0).to_string(), want) << name;
    }
}
#endif

TEST(ProxyClientTest, ResolverKeepsOnlyPublicAddresses) {
    std::map<std::string, std::vector<const char*>> table = {
        {"mixed.example", {"10.0.0.5", "93.184.216.34"}},
        {"Private.Example", {"192.168.1.10"}},
        {"Proxy.Corp.", {"10.0.0.8"}},
    };
    std::vector<std::string> looked_up;
    auto lookup = [&](std::string_view name) -> net::ResolveResult {
        looked_up.emplace_back(name);
        auto it = table.find(std::string(name));
        if (it == table.end()) return net::ResolveError{std::nullopt, "failed to lookup address information: x"};
        std::vector<net::IpAddress> out;
        for (const char* a : it->second) out.push_back(*net::IpAddress::parse(a));
        return out;
    };
    net::PublicOnlyResolver resolver(std::string("proxy.corp"), lookup);

    auto mixed = resolver.resolve("mixed.example");
    ASSERT_TRUE(std::holds_alternative<std::vector<net::IpAddress>>(mixed));
    ASSERT_EQ(std::get<0>(mixed).size(), 1u);
    EXPECT_EQ(std::get<0>(mixed)[0].to_string(), "93.184.216.34");

    auto priv = resolver.resolve("Private.Example");
    ASSERT_TRUE(std::holds_alternative<net::ResolveError>(priv));
    EXPECT_EQ(std::get<1>(priv).refusal, (net::DestinationRefusal{RefusalReason::NonPublicAddress, "private.example"}));

    auto proxy = resolver.resolve("Proxy.Corp.");
    ASSERT_TRUE(std::holds_alternative<std::vector<net::IpAddress>>(proxy));
    EXPECT_EQ(std::get<0>(proxy)[0].to_string(), "10.0.0.8");

    auto missing = resolver.resolve("nowhere.example");
    ASSERT_TRUE(std::holds_alternative<net::ResolveError>(missing));
    EXPECT_FALSE(std::get<1>(missing).refusal);
    EXPECT_EQ(looked_up.back(), "nowhere.example");
}

TEST(ProxyClientTest, RedirectGuard) {
    const std::string_view domain = "svc.example";
    const std::vector<url::Url> from_service{U("https://api.svc.example/a")};
    const std::vector<url::Url> from_apex{U("https://SVC.example./a")};
    const std::vector<url::Url> from_elsewhere{U("https://www.example.com/a")};
    auto refusal = [&](const char* next, const std::vector<url::Url>& visited) {
        auto g = net::redirect_guard(U(next), visited, domain);
        return g ? g->refusal : std::optional<net::DestinationRefusal>();
    };
    EXPECT_FALSE(net::redirect_guard(U("https://API.svc.example/b"), from_service, domain));
    EXPECT_EQ(refusal("https://cdn.svc.example/b", from_service),
              (net::DestinationRefusal{RefusalReason::CrossHostRedirect, "cdn.svc.example"}));
    EXPECT_EQ(refusal("https://other.com/", from_apex),
              (net::DestinationRefusal{RefusalReason::CrossHostRedirect, "other.com"}));
    EXPECT_FALSE(net::redirect_guard(U("https://other.com/"), from_elsewhere, domain));
    EXPECT_FALSE(net::redirect_guard(U("https://other.com/"), {U("https://notsvc.example/")}, domain));
    // http is refused before the service rule or the limit is looked at.
    EXPECT_EQ(refusal("http://api.svc.example/", from_service),
              (net::DestinationRefusal{RefusalReason::NotHttps, "api.svc.example"}));

    std::vector<url::Url> visited(10, U("https://www.example.com/"));
    EXPECT_FALSE(net::redirect_guard(U("https://www.example.com/"), visited, domain));
    visited.push_back(U("https://www.example.com/"));
    auto g = net::redirect_guard(U("https://www.example.com/"), visited, domain);
    ASSERT_TRUE(g);
    EXPECT_FALSE(g->refusal);  // too many redirects
}

TEST(ProxyClientTest, SystemProxySnapshot) {
    std::map<std::string, std::string> env = {
        {"HTTPS_PROXY", "Proxy.Corp.:3128"},
        {"no_proxy", " .internal.example, *.lan ,10.1.2.3, host.only:8443"},
    };
    auto get = [&](const char* n) -> std::optional<std::string> {
        auto it = env.find(n);
        return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    auto sp = net::SystemProxy::from_environment(get);
    ASSERT_TRUE(std::holds_alternative<net::SystemProxy>(sp));
    const auto& proxy = std::get<net::SystemProxy>(sp);
    auto p = proxy.proxy_for("api.example.com");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->curl_url(), "http://proxy.corp:3128");
    for (const char* bypassed : {"internal.example", "a.internal.example", "x.lan", "10.1.2.3", "host.only"})
        EXPECT_FALSE(proxy.proxy_for(bypassed)) << bypassed;
    EXPECT_TRUE(proxy.proxy_for("notinternal.example"));

    env = {{"https_proxy", "socks5://u:p@[::1]"}};
    auto socks = std::get<net::SystemProxy>(net::SystemProxy::from_environment(get)).proxy_for("x");
    ASSERT_TRUE(socks);
    EXPECT_EQ(socks->curl_url(), "socks5h://u:p@[::1]:1080");

    env = {{"ALL_PROXY", "https://p.example"}, {"NO_PROXY", "*"}};
    EXPECT_FALSE(std::get<net::SystemProxy>(net::SystemProxy::from_environment(get)).proxy_for("x"));

    env = {{"https_proxy", "gopher://p"}};
    EXPECT_TRUE(std::holds_alternative<std::string>(net::SystemProxy::from_environment(get)));
}

// ---- against the loopback server ------------------------------------------

std::unique_ptr<net::HttpClient> test_client(std::string service_domain = "svc.invalid") {
    net::ClientConfig cfg;
    cfg.proxy = net::SystemProxy::direct();
    cfg.resolver = std::make_shared<qarn_test::LoopbackResolver>();
    cfg.ca_file = qarn_test::net_data("test_ca.pem");
    cfg.service_domain = std::move(service_domain);
    auto built = net::HttpClient::build(std::move(cfg));
    return std::move(std::get<0>(built));
}

std::string base(const qarn_test::TestTlsServer& s, const char* host = "test.invalid") {
    return "https://" + std::string(host) + ":" + std::to_string(s.port());
}

TEST(ProxyClientTest, RedirectChainLimitAndDowngrade) {
    // /hop/N redirects to /hop/N+1 until /hop/{stop}; /down redirects to http.
    int port = 0;
    qarn_test::TestTlsServer server([&](const qarn_test::ServerRequest& r) {
        qarn_test::ServerResponse resp;
        if (r.target.starts_with("/hop/")) {
            const int n = std::stoi(r.target.substr(5));
            resp.status = 302;
            resp.headers.push_back({"Location", "/hop/" + std::to_string(n + 1)});
        } else if (r.target == "/down") {
            resp.status = 301;
            resp.headers.push_back({"Location", "http://test.invalid:" + std::to_string(port) + "/x"});
        } else {
            resp.body = "end";
        }
        return resp;
    });
    port = server.port();
    auto client = test_client();

    // Ten redirects lead to /hop/10, which answers 302 to /hop/11: the eleventh is refused.
    auto r = client->send({"GET", U(base(server) + "/hop/0"), {}, std::nullopt, std::nullopt});
    ASSERT_TRUE(std::holds_alternative<net::HttpFailure>(r));
    EXPECT_TRUE(std::get<1>(r).too_many_redirects);
    EXPECT_TRUE(std::get<1>(r).in_redirect);
    EXPECT_EQ(server.requests().size(), 11u);  // the first request and ten followed redirects
    EXPECT_EQ(server.requests().back().target, "/hop/10");

    auto down = client->send({"GET", U(base(server) + "/down"), {}, std::nullopt, std::nullopt});
    ASSERT_TRUE(std::holds_alternative<net::HttpFailure>(down));
    EXPECT_EQ(std::get<1>(down).refusal, (net::DestinationRefusal{RefusalReason::NotHttps, "test.invalid"}));
    EXPECT_TRUE(std::get<1>(down).in_redirect);
}

TEST(ProxyClientTest, ConnectionsAreKeptAndTlsSessionsResumed) {
    const auto ok = [](const qarn_test::ServerRequest&) {
        qarn_test::ServerResponse resp;
        resp.body = "ok";
        return resp;
    };
    const auto get = [](const net::HttpClient& c, const std::string& url) {
        auto r = c.send({"GET", U(url), {}, std::nullopt, std::nullopt});
        return std::holds_alternative<net::HttpResponse>(r) ? std::get<0>(r).body : std::string("failed");
    };
    {
        // A server that keeps its connections: three requests to one host, one connection.
        qarn_test::TestTlsServer kept(ok, true, true);
        auto client = test_client();
        for (int i = 0; i < 3; ++i) EXPECT_EQ(get(*client, base(kept) + "/" + std::to_string(i)), "ok");
        EXPECT_EQ(kept.connections(), 1);
    }
    // A server that closes every connection: each new one resumes the TLS session, also
    // when the request came from another thread and transfer handle than the one that
    // made it. The requests go one after another: TLS 1.3 tickets are used once each, so
    // parallel handshakes would race for the tickets the previous connection left.
    qarn_test::TestTlsServer closing(ok);
    auto client = test_client();
    EXPECT_EQ(get(*client, base(closing) + "/a"), "ok");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(std::async(std::launch::async, [&] { return get(*client, base(closing) + "/b"); }).get(), "ok");
    EXPECT_EQ(closing.connections(), 4);
    EXPECT_EQ(closing.resumed(), 3);
}

// A host whose first connection never finishes its TLS handshake: the request
// that opened it waits for its connect time-out, every other request to the host
// stops waiting to share that connection and goes out over one of its own.
TEST(ProxyClientTest, OneStalledHandshakeHoldsOnlyItsOwnRequest) {
    qarn_test::TestTlsServer server(
        [](const qarn_test::ServerRequest& r) {
            qarn_test::ServerResponse resp;
            resp.body = "ok " + r.target;
            return resp;
        },
        true, true, /*hold_first=*/true);
    auto client = test_client();
    std::mutex m;
    std::vector<std::string> order;
    std::promise<void> others_done;
    constexpr int OTHERS = 5;
    const auto send = [&](const std::string& path) {
        client->send_async(
            {"GET", U(base(server) + path), {}, std::nullopt, std::chrono::milliseconds(20000)},
            [&, path](net::HttpResult r) {
                std::lock_guard l(m);
                order.push_back(std::holds_alternative<net::HttpResponse>(r) ? std::get<0>(r).body : "failed " + path);
                if (order.size() == OTHERS && order.back() != "failed /first") others_done.set_value();
            });
    };
    send("/first");
    ASSERT_TRUE(qarn_test::wait_until([&] { return server.connections() == 1; }));
    for (int i = 0; i < OTHERS; ++i) send("/" + std::to_string(i));
    // Generous next to the share wait, far below the 8 s connect time-out that held them before.
    ASSERT_EQ(others_done.get_future().wait_for(std::chrono::seconds(4)), std::future_status::ready);
    std::lock_guard l(m);
    ASSERT_EQ(order.size(), std::size_t{OTHERS}) << "the request on the stalled handshake is still waiting";
    std::sort(order.begin(), order.end());
    EXPECT_EQ(order, (std::vector<std::string>{"ok /0", "ok /1", "ok /2", "ok /3", "ok /4"}));
}

// Lookups that hang (a resolver that never answers, as offline) fill every lookup
// thread; a name the resolver answers at once is not queued behind them.
TEST(ProxyClientTest, HangingLookupsDoNotHoldANameAnsweredAtOnce) {
    struct HangingResolver final : net::Resolver {
        std::mutex m;
        std::condition_variable cv;
        bool released = false;
        net::ResolveResult resolve(std::string_view name) const override {
            if (auto now = resolve_at_once(name)) return std::move(*now);
            auto* self = const_cast<HangingResolver*>(this);
            std::unique_lock l(self->m);
            self->cv.wait(l, [self] { return self->released; });
            return net::ResolveError{std::nullopt, "failed to lookup address information: Name or service not known"};
        }
        std::optional<net::ResolveResult> resolve_at_once(std::string_view name) const override {
            if (net::lowercase_host(name) != "test.invalid") return std::nullopt;
            return net::ResolveResult{std::vector<net::IpAddress>{net::IpAddress::from_v4(0x7F000001)}};
        }
        void release() {
            std::lock_guard l(m);
            released = true;
            cv.notify_all();
        }
    };
    qarn_test::TestTlsServer server([](const qarn_test::ServerRequest&) {
        qarn_test::ServerResponse resp;
        resp.body = "ok";
        return resp;
    });
    auto resolver = std::make_shared<HangingResolver>();
    net::ClientConfig cfg;
    cfg.proxy = net::SystemProxy::direct();
    cfg.resolver = resolver;
    cfg.ca_file = qarn_test::net_data("test_ca.pem");
    auto client = std::get<0>(net::HttpClient::build(std::move(cfg)));
    std::atomic<int> hung_done{0};
    for (int i = 0; i < 12; ++i)
        client->send_async({"GET",
                            U("https://slow" + std::to_string(i) + ".example/"),
                            {},
                            std::nullopt,
                            std::chrono::milliseconds(30000)},
                           [&](net::HttpResult) { ++hung_done; });
    // Answered while every lookup thread is still held: the hanging lookups are released only afterwards.
    auto r = client->send({"GET", U(base(server) + "/"), {}, std::nullopt, std::chrono::milliseconds(20000)});
    // Read before the release: once released, the hanging requests fail at once.
    const int done_before_release = hung_done.load();
    resolver->release();
    ASSERT_TRUE(std::holds_alternative<net::HttpResponse>(r));
    EXPECT_EQ(std::get<0>(r).body, "ok");
    EXPECT_EQ(done_before_release, 0);
    EXPECT_TRUE(qarn_test::wait_until([&] { return hung_done.load() == 12; }));
}

#if QARN_TEST_H2
// HTTP/2 servers with tight limits: one stream per connection, or GOAWAY after every
// fifth. The streams a connection never took go out again on new connections, and
// every request is answered (a POST as well: the server never processed it).
TEST(ProxyClientTest, HttpTwoServersWithTightLimitsAnswerEveryRequest) {
    struct Case {
        int streams_per_connection;
        int requests;
    };
    for (const Case c : {Case{1, 40}, Case{5, 200}}) {
        SCOPED_TRACE(c.streams_per_connection);
        qarn_test::H2TestServer server(c.streams_per_connection);
        auto client = test_client();
        std::mutex m;
        std::vector<std::string> answers;
        std::promise<void> all;
        for (int i = 0; i < c.requests; ++i) {
            const std::string path = "/" + std::to_string(i);
            const bool post = i % 2 == 1;
            client->send_async({post ? "POST" : "GET",
                                U("https://test.invalid:" + std::to_string(server.port()) + path),
                                {},
                                post ? std::optional<std::string>("{}") : std::nullopt,
                                std::chrono::milliseconds(20000)},
                               [&, path, n = c.requests](net::HttpResult r) {
                                   std::lock_guard l(m);
                                   answers.push_back(std::holds_alternative<net::HttpResponse>(r)
                                                         ? std::get<0>(r).body
                                                         : path + " failed: " + std::get<1>(r).chain.back());
                                   if (static_cast<int>(answers.size()) == n) all.set_value();
                               });
        }
        ASSERT_EQ(all.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
        std::lock_guard l(m);
        const auto failed =
            std::count_if(answers.begin(), answers.end(), [](const std::string& a) { return !a.starts_with("ok /"); });
        EXPECT_EQ(failed, 0) << *std::find_if(answers.begin(), answers.end(),
                                              [](const std::string& a) { return !a.starts_with("ok /"); });
        EXPECT_EQ(server.answered(), c.requests) << "each request was processed once";
        EXPECT_GE(server.connections(), (c.requests + c.streams_per_connection - 1) / c.streams_per_connection);
    }
}
#endif

TEST(ProxyClientTest, TenRedirectsAreFollowed) {
    qarn_test::TestTlsServer server([](const qarn_test::ServerRequest& r) {
        qarn_test::ServerResponse resp;
        const int n = std::stoi(r.target.substr(1));
        if (n < 10) {
            resp.status = 307;
            resp.headers.push_back({"Location", "/" + std::to_string(n + 1)});
        } else {
            resp.body = "done after " + std::to_string(n);
        }
        return resp;
    });
    auto r = test_client()->send({"GET", U(base(server) + "/0"), {}, std::nullopt, std::nullopt});
    ASSERT_TRUE(std::holds_alternative<net::HttpResponse>(r));
    EXPECT_EQ(std::get<0>(r).body, "done after 10");
    EXPECT_EQ(std::get<0>(r).final_url.pathname(), "/10");
}

TEST(ProxyClientTest, RequestHygieneAndRedirectRewrites) {
    int port = 0;
    qarn_test::TestTlsServer server([&](const qarn_test::ServerRequest& r) {
        qarn_test::ServerResponse resp;
        if (r.target == "/see-other") {
            resp.status = 303;
            resp.headers.push_back({"Location", "https://other.invalid:" + std::to_string(port) + "/landed"});
        } else if (r.target == "/keep") {
            resp.status = 308;
            resp.headers.push_back({"Location", "/landed"});
        }
        return resp;
    });
    port = server.port();
    auto client = test_client();
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"Authorization", "Bearer k"}, {"Cookie", "a=b"}, {"X-Empty", ""}, {"Accept", "application/json"}};

    // 303 across hosts: GET without body, credentials dropped, no injected headers.
    auto r = client->send({"POST", U(base(server) + "/see-other"), headers, std::string("{}"), std::nullopt});
    ASSERT_TRUE(std::holds_alternative<net::HttpResponse>(r));
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, "{}");
    EXPECT_TRUE(seen[0].values("content-type").empty());
    EXPECT_TRUE(seen[0].values("expect").empty());
    EXPECT_EQ(seen[0].values("user-agent"), std::vector<std::string>{"QarnWallet/1.0 (+desktop)"});
    EXPECT_EQ(seen[0].values("x-empty"), std::vector<std::string>{""});
    EXPECT_EQ(seen[1].method, "GET");
    EXPECT_EQ(seen[1].body, "");
    EXPECT_TRUE(seen[1].values("authorization").empty());
    EXPECT_TRUE(seen[1].values("cookie").empty());
    EXPECT_EQ(seen[1].values("accept"), std::vector<std::string>{"application/json"});

    // 308 on the same host keeps method, body and credentials.
    auto k = client->send({"PUT", U(base(server) + "/keep"), headers, std::string("body"), std::nullopt});
    ASSERT_TRUE(std::holds_alternative<net::HttpResponse>(k));
    seen = server.requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[3].method, "PUT");
    EXPECT_EQ(seen[3].body, "body");
    EXPECT_EQ(seen[3].values("authorization"), std::vector<std::string>{"Bearer k"});

    // A host with a trailing dot connects to the same pinned address.
    auto dotted = client->send({"GET", U(base(server, "test.invalid.") + "/"), {}, std::nullopt, std::nullopt});
    ASSERT_TRUE(std::holds_alternative<net::HttpResponse>(dotted));
    ASSERT_EQ(server.requests().size(), 5u);

    // A header value with a line break never reaches the engine.
    auto bad =
        client->send({"GET", U(base(server) + "/"), {{"X-A", "v\r\nX-Injected: 1"}}, std::nullopt, std::nullopt});
    ASSERT_TRUE(std::holds_alternative<net::HttpFailure>(bad));
    EXPECT_TRUE(std::get<1>(bad).build_error);
    EXPECT_EQ(server.requests().size(), 5u);
}

TEST(ProxyClientTest, ServiceDomainRedirectRefusedAndBodyCap) {
    int port = 0;
    qarn_test::TestTlsServer server([&](const qarn_test::ServerRequest& r) {
        qarn_test::ServerResponse resp;
        if (r.target == "/jump") {
            resp.status = 302;
            resp.headers.push_back({"Location", "https://b.test.invalid:" + std::to_string(port) + "/"});
        } else {
            resp.body = std::string(4096, 'x');
        }
        return resp;
    });
    port = server.port();
    // The service domain is test.invalid here: a.test.invalid may not send the request to b.test.invalid.
    auto jump = test_client("test.invalid")
                    ->send({"GET", U(base(server, "a.test.invalid") + "/jump"), {}, std::nullopt, std::nullopt});
    ASSERT_TRUE(std::holds_alternative<net::HttpFailure>(jump));
    EXPECT_EQ(std::get<1>(jump).refusal, (net::DestinationRefusal{RefusalReason::CrossHostRedirect, "b.test.invalid"}));

    net::ClientConfig cfg;
    cfg.proxy = net::SystemProxy::direct();
    cfg.resolver = std::make_shared<qarn_test::LoopbackResolver>();
    cfg.ca_file = qarn_test::net_data("test_ca.pem");
    cfg.body_cap = 1000;
    auto capped = std::get<0>(net::HttpClient::build(std::move(cfg)));
    auto big = capped->send({"GET", U(base(server) + "/big"), {}, std::nullopt, std::nullopt});
    ASSERT_TRUE(std::holds_alternative<net::HttpFailure>(big));
    EXPECT_TRUE(std::get<1>(big).body_too_large);
    EXPECT_EQ(std::get<1>(big).status, 200);
}

TEST(ProxyClientTest, UntrustedCertificateFailsBeforeSending) {
    qarn_test::TestTlsServer server([](const qarn_test::ServerRequest&) { return qarn_test::ServerResponse{}; });
    net::ClientConfig cfg;
    cfg.proxy = net::SystemProxy::direct();
    cfg.resolver = std::make_shared<qarn_test::LoopbackResolver>();  // the system store, not the test CA
    auto client = std::get<0>(net::HttpClient::build(std::move(cfg)));
    auto r = client->send({"GET", U(base(server) + "/"), {}, std::nullopt, std::nullopt});
    ASSERT_TRUE(std::holds_alternative<net::HttpFailure>(r));
    const auto& f = std::get<1>(r);
    EXPECT_TRUE(f.connect_error);
    std::string text;
    for (const auto& t : f.chain) text += t + " | ";
    EXPECT_NE(text.find("certificate"), std::string::npos) << text;
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
