// The proxy's added latency: proxy_fetch (argument hand-over to the blocking pool,
// destination check, resolver, header filtering, body decoding and the answer
// record) against a bare libcurl request on a reused handle, both to the same
// kept-alive loopback TLS server. Target: at most 1 ms median added. Compare the
// median times of BM_DirectCurl and BM_ProxyFetch.
#define QARN_TEST_DATA_DIR bench_data_dir()
#include <string>
namespace {
std::string bench_data_dir() {
    std::string here = __FILE__;
    return here.substr(0, here.rfind("/bench/")) + "/tests/native/data";
}
}  // namespace

#include "../tests/native/net_test_server.hpp"
#include "bench_app.hpp"
#include "commands/http_proxy.hpp"
#include "platform/app.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <benchmark/benchmark.h>
#include <curl/curl.h>

namespace {

namespace platform = qarn_wallet_lib::platform;
namespace hp = qarn_wallet_lib::commands::http_proxy;
namespace net = qarn_wallet_lib::net;

class PoolRuntime final : public platform::Runtime {
public:
    void spawn(std::function<void()> task) override { asio::post(m_workers, std::move(task)); }
    void spawn_blocking(std::function<void()> task) override { asio::post(m_blocking, std::move(task)); }

private:
    asio::thread_pool m_workers{2};
    asio::thread_pool m_blocking{2};
};

using BenchApp = qarn_bench::BenchApp<PoolRuntime>;

qarn_test::TestTlsServer& server() {
    static qarn_test::TestTlsServer s(
        [](const qarn_test::ServerRequest&) {
            qarn_test::ServerResponse r;
            r.headers = {{"Content-Type", "application/json; charset=utf-8"}};
            r.body = R"({"jsonrpc":"2.0","id":1,"result":"0x1b4"})";
            return r;
        },
        true, true);
    return s;
}

std::string url() { return "https://test.invalid:" + std::to_string(server().port()) + "/rpc"; }

size_t sink(char*, size_t size, size_t n, void*) { return size * n; }

void BM_DirectCurl(benchmark::State& state) {
    CURL* c = curl_easy_init();
    const std::string target = url();
    curl_slist* resolve =
        curl_slist_append(nullptr, ("test.invalid:" + std::to_string(server().port()) + ":127.0.0.1").c_str());
    const std::string ca = qarn_test::net_data("test_ca.pem");
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"eth_blockNumber"})";
    for (auto _ : state) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(c, CURLOPT_URL, target.c_str());
        curl_easy_setopt(c, CURLOPT_RESOLVE, resolve);
        curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
        curl_easy_setopt(c, CURLOPT_PROXY, "");
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, sink);
        if (curl_easy_perform(c) != CURLE_OK) state.SkipWithError("direct request failed");
    }
    curl_slist_free_all(resolve);
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
}
BENCHMARK(BM_DirectCurl)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ProxyFetch(benchmark::State& state) {
    static BenchApp app;
    net::ClientConfig cfg;
    cfg.proxy = net::SystemProxy::direct();
    cfg.resolver = std::make_shared<qarn_test::LoopbackResolver>();
    cfg.ca_file = qarn_test::net_data("test_ca.pem");
    auto client = std::move(std::get<0>(net::HttpClient::build(std::move(cfg))));
    const std::string target = url();
    for (auto _ : state) {
        auto out = hp::proxy_fetch_with(app, *client,
                                        {target, "POST", {{"Content-Type", "application/json"}},
                                         std::string(R"({"jsonrpc":"2.0","id":1,"method":"eth_blockNumber"})"),
                                         std::nullopt});
        if (!out.is_ok()) state.SkipWithError("proxied request failed");
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_ProxyFetch)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
