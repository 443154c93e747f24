// The proxy's added latency: proxy_fetch (destination check, resolver, hand-over to
// the client's network thread, header filtering, body decoding on a worker and the
// answer record) against a bare libcurl request on a reused handle, both to the
// same kept-alive loopback TLS server. Target: at most 1 ms median added. Compare
// the median times of BM_DirectCurl and BM_ProxyFetch.
//
// BM_TrivialCommandUnderStalledTransfers/N: the time from handing a trivial command
// to the command table until its answer, on a two-worker runtime (the smallest
// machine's), while N proxy_fetch calls wait on a server that never answers
// (the client keeps 32 on the wire; the rest wait for a place). Stalled transfers
// hold no worker, so the figure should not grow with N.
#define QARN_TEST_DATA_DIR bench_data_dir()
#include <string>
namespace {
// Defined ahead of the includes because QARN_TEST_DATA_DIR expands to this call. It cuts __FILE__
// at the last "/bench/": "/src/bench/http_proxy_bench.cpp" gives "/src/tests/native/data". The
// path given to the compiler must therefore contain "/bench/".
std::string bench_data_dir() {
    std::string here = __FILE__;
    return here.substr(0, here.rfind("/bench/")) + "/tests/native/data";
}
}  // namespace

#include "../tests/native/net_test_server.hpp"
#include "bench_app.hpp"
#include "command_table.hpp"
#include "commands/http_proxy.hpp"
#include "platform/app.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

namespace platform = qarn_wallet_lib::platform;
namespace hp = qarn_wallet_lib::commands::http_proxy;
namespace net = qarn_wallet_lib::net;

class PoolRuntime final : public platform::Runtime {
public:
    // A destructor's body runs before the members are destroyed, so the timers stop while both
    // pools still exist to take posted tasks.
    ~PoolRuntime() override { stop_timers(); }
    // Must stay equal to the size of m_workers.
    std::size_t worker_count() const override { return 2; }
    void spawn(std::function<void()> task) override { asio::post(m_workers, std::move(task)); }
    void spawn_blocking(std::function<void()> task) override { asio::post(m_blocking, std::move(task)); }

private:
    // Two separate pools, so a blocking task never takes one of the two worker threads.
    asio::thread_pool m_workers{2};
    asio::thread_pool m_blocking{2};
};

using BenchApp = qarn_bench::BenchApp<PoolRuntime>;
using qarn_wallet_lib::commands::Outcome;

// Built on the first call and then shared, so both latency benchmarks talk to the same port and
// get the same body.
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

// The .invalid domain is reserved and never resolves in DNS, so each client brings its own mapping
// to loopback: CURLOPT_RESOLVE for curl, LoopbackResolver for the proxy.
std::string url() { return "https://test.invalid:" + std::to_string(server().port()) + "/rpc"; }

// Returning the full size tells libcurl that the chunk was taken; a smaller number would abort the
// transfer.
size_t sink(char*, size_t size, size_t n, void*) { return size * n; }

void BM_DirectCurl(benchmark::State& state) {
    // One handle serves the whole loop, which lets libcurl reuse its connection; later iterations
    // then skip the TCP and TLS handshakes.
    CURL* c = curl_easy_init();
    const std::string target = url();
    curl_slist* resolve =
        curl_slist_append(nullptr, ("test.invalid:" + std::to_string(server().port()) + ":127.0.0.1").c_str());
    const std::string ca = qarn_test::net_data("test_ca.pem");
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"eth_blockNumber"})";
    for (auto _ : state) {
        // libcurl does not copy this body, so the string must outlive each perform. Setting it
        // also makes the request a POST.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(c, CURLOPT_URL, target.c_str());
        curl_easy_setopt(c, CURLOPT_RESOLVE, resolve);
        curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
        // An empty string turns proxies off even when the environment names one.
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
    // Static, so its pool threads start once and not each time the library calls this function.
    static BenchApp app;
    net::ClientConfig cfg;
    cfg.proxy = net::SystemProxy::direct();
    cfg.resolver = std::make_shared<qarn_test::LoopbackResolver>();
    cfg.ca_file = qarn_test::net_data("test_ca.pem");
    auto client = std::move(std::get<0>(net::HttpClient::build(std::move(cfg))));
    const std::string target = url();
    for (auto _ : state) {
        // A promise can be set only once, hence a new one per iteration. Waiting on it below puts
        // the hand-over to other threads and back inside the timing, and keeps the captured
        // reference valid.
        std::promise<Outcome> answered;
        hp::proxy_fetch_with(app, *client,
                             {target,
                              "POST",
                              {{"Content-Type", "application/json"}},
                              std::string(R"({"jsonrpc":"2.0","id":1,"method":"eth_blockNumber"})"),
                              std::nullopt},
                             [&](Outcome o) { answered.set_value(std::move(o)); });
        auto out = answered.get_future().get();
        if (!out.is_ok()) state.SkipWithError("proxied request failed");
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_ProxyFetch)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_TrivialCommandUnderStalledTransfers(benchmark::State& state) {
    const auto stalled = static_cast<std::size_t>(state.range(0));
    BenchApp app;
    qarn_test::StallingTlsServer slow;
    net::ClientConfig cfg;
    cfg.proxy = net::SystemProxy::direct();
    cfg.resolver = std::make_shared<qarn_test::LoopbackResolver>();
    cfg.ca_file = qarn_test::net_data("test_ca.pem");
    auto client = std::move(std::get<0>(net::HttpClient::build(std::move(cfg))));
    const std::string target = "https://test.invalid:" + std::to_string(slow.port()) + "/slow";
    std::atomic<std::size_t> ended{0};
    // These calls are not waited for here, and their callbacks write to `ended` on this stack
    // frame.
    for (std::size_t i = 0; i < stalled; ++i)
        hp::proxy_fetch_with(app, *client, {target, "GET", {}, std::nullopt, std::nullopt},
                             [&](Outcome) { ended.fetch_add(1); });
    // Waits for as many transfers as can be on the wire: with 32 places, 8 calls wait for 8 and 64
    // calls wait for 32. Timing earlier would measure a load that is not yet stalled.
    if (!slow.wait_held(std::min(stalled, client->config().max_active))) state.SkipWithError("transfers did not stall");

    for (auto _ : state) {
        std::promise<void> answered;
        qarn_wallet_lib::Invocation inv;
        inv.command = "biometric_is_available";
        inv.arguments = qarn_wallet_lib::commands::Json::object();
        inv.webview_label = "main";
        inv.resolver = qarn_wallet_lib::Resolver([&](bool, qarn_wallet_lib::commands::Json) { answered.set_value(); });
        qarn_wallet_lib::invoke_handler(app, inv);
        answered.get_future().wait();
    }
    // Has to come before release(), after which transfers are expected to end.
    if (ended.load() != 0) state.SkipWithError("a stalled transfer ended early");
    // Every callback must have run before `ended`, the client and the app go out of scope, so the
    // function polls until the count reaches `stalled`.
    slow.release();
    while (ended.load() < stalled) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
// 0 is the baseline, 8 fits within the client's places and 64 exceeds them.
BENCHMARK(BM_TrivialCommandUnderStalledTransfers)->Arg(0)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace
