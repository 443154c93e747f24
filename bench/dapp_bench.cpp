// Native cost of the dApp page bridge intake (target: at most 50 µs a message):
// caller and size checks, the token prelude, the constant-time token check, the
// strict reading and validation, the budgets and the "dapp:message" payload, for
// a typical request and one with 64 KiB of params. The clock moves 10 ms a
// message so that the budgets never refuse. BM_FloodOf10000 then sends 10,000
// requests within one millisecond and reports how many passed the rate limit
// (the burst of 200, and nothing more) in its counters.
//
// BM_FloodOf1000MebibyteMessages: 1,000 bridge messages of 1 MiB from one dApp view
// at one instant, handed to the bridge as the interface thread receives them; the
// budget admits four and refuses the rest on their raw size, and the four are read
// on workers (run after the timed part). Its time is what the interface thread
// spends; BM_ParseOf1000MebibyteMessages is what reading them all there would cost
// (what the bridge did before budgets were charged first). Target: under a tenth.
#include "bench_app.hpp"
#include "commands/dapp_browser.hpp"
#include "security/dapp/session.hpp"
#include "commands/dapp_wire.hpp"
#include "ipc.hpp"
#include "net/url.hpp"
#include "platform/webview_host.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace db = qarn_wallet_lib::commands::dapp_browser;
namespace ds = qarn_wallet_lib::security::dapp::session;
namespace wire = qarn_wallet_lib::commands::dapp_wire;
namespace platform = qarn_wallet_lib::platform;

constexpr const char* LABEL = "dapp-emb-1-1700000000000";
const wire::DocToken TOKEN{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

class StepClock final : public platform::Clock {
public:
    std::chrono::steady_clock::time_point mono_now() const override { return now; }
    std::chrono::system_clock::time_point wall_now() const override { return std::chrono::system_clock::now(); }
    std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
};

/// The bench application with a stepping clock and events counted, not delivered.
class BridgeApp final : public qarn_bench::BenchApp<> {
public:
    BridgeApp() {
        auto& reg = states().manage<ds::DappSessions>();
        reg.register_session(LABEL);
        std::lock_guard lock(reg.mutex);
        ds::DappSession* s = ds::session_by_label(reg, LABEL);
        s->generation = 1;
        s->committed_url = qarn_wallet_lib::net::url::parse("https://app.example/swap");
        s->committed_url_text = "https://app.example/swap";
        s->doc_token = TOKEN;
    }
    platform::Clock& clock() override { return step; }
    void emit_to(std::string_view, std::string_view, const platform::Json&) override { ++emitted; }
    void emit_json_to(std::string_view, std::string_view, std::string payload) override {
        ++emitted;
        bytes += payload.size();
    }
    StepClock step;
    std::size_t emitted = 0;
    std::size_t bytes = 0;
};

std::string request(const std::string& params) {
    return R"({"token":")" + wire::token_hex(TOKEN) +
           R"(","kind":"rpc","id":42,"method":"eth_sendTransaction","params":)" + params + "}";
}

const std::string TYPICAL_PARAMS =
    R"([{"from":"0x71c7656ec7ab88b098defb751b7401b5f6d8976f","to":"0xd8da6bf26964af9d7eed9e03e53415d37aa96045",)"
    R"("value":"0x2386f26fc10000","data":"0xa9059cbb000000000000000000000000d8da6bf26964af9d7eed9e03e53415d37aa96045",)"
    R"("gas":"0x5208","chainId":1}])";

void run_intake(benchmark::State& state, const std::string& message,
                std::chrono::nanoseconds step = std::chrono::milliseconds(10)) {
    BridgeApp app;
    std::size_t refused = 0;
    for (auto _ : state) {
        app.step.now += step;
        if (db::admit_bridge_message(app, LABEL, message.size(), 1'048'576) ||
            !db::dapp_bridge_post(app, LABEL, message).is_ok())
            ++refused;
    }
    state.counters["refused"] = static_cast<double>(refused);
    state.counters["bytes"] = static_cast<double>(message.size());
    benchmark::DoNotOptimize(app.bytes);
}

void BM_IntakeTypicalRequest(benchmark::State& state) { run_intake(state, request(TYPICAL_PARAMS)); }

void BM_IntakeRequestWith64KiBParams(benchmark::State& state) {
    // 20 ms a message: the byte budget refills 4 MiB a second.
    run_intake(state, request(R"([")" + std::string(64 * 1024, 'a') + R"("])"), std::chrono::milliseconds(20));
}

void BM_IntakeStaleToken(benchmark::State& state) {
    std::string message = request(TYPICAL_PARAMS);
    message.replace(message.find(wire::token_hex(TOKEN)), 32, std::string(32, 'f'));
    run_intake(state, message, std::chrono::nanoseconds(0));  // one refusal window: one warning
}

void BM_FloodOf10000(benchmark::State& state) {
    const std::string message = request(TYPICAL_PARAMS);
    std::size_t passed = 0;
    std::size_t limited = 0;
    for (auto _ : state) {
        state.PauseTiming();
        BridgeApp app;
        passed = 0;
        limited = 0;
        state.ResumeTiming();
        for (int i = 0; i < 10'000; ++i) {
            app.step.now += std::chrono::nanoseconds(100);  // 10,000 messages within 1 ms
            // As the bridge takes it: charged on its size first, then read.
            if (db::admit_bridge_message(app, LABEL, message.size(), 1'048'576)) {
                ++limited;
                continue;
            }
            if (db::dapp_bridge_post(app, LABEL, message).is_ok()) ++passed;
        }
    }
    state.counters["passed"] = static_cast<double>(passed);
    state.counters["rate_limited"] = static_cast<double>(limited);
    std::printf("flood of 10000 messages within 1 ms: %zu passed, %zu rate_limited\n", passed, limited);
}

/// Keeps spawned tasks until the benchmark runs them, outside the timed part.
class HeldRuntime final : public platform::Runtime {
public:
    void spawn(std::function<void()> task) override { held.push_back(std::move(task)); }
    void spawn_blocking(std::function<void()> task) override { held.push_back(std::move(task)); }
    void run_held() {
        auto tasks = std::move(held);
        held.clear();
        for (auto& t : tasks) t();
    }
    std::vector<std::function<void()>> held;
};

class FloodApp final : public qarn_bench::BenchApp<HeldRuntime> {
public:
    FloodApp() {
        auto& reg = states().manage<ds::DappSessions>();
        reg.register_session(LABEL);
        std::lock_guard lock(reg.mutex);
        ds::DappSession* s = ds::session_by_label(reg, LABEL);
        s->generation = 1;
        s->committed_url = qarn_wallet_lib::net::url::parse("https://app.example/swap");
        s->committed_url_text = "https://app.example/swap";
        s->doc_token = TOKEN;
    }
    platform::Clock& clock() override { return step; }
    HeldRuntime& held() { return static_cast<HeldRuntime&>(runtime()); }
    StepClock step;
};

std::string mebibyte_bridge_message() {
    const std::string message = request(R"([")" + std::string(1'048'576 - request(R"([""])").size(), 'a') + R"("])");
    return "1:" + qarn_wallet_lib::commands::Json{{"cmd", "dapp_bridge_post"}, {"args", {{"message", message}}}}.dump();
}

void BM_FloodOf1000MebibyteMessages(benchmark::State& state) {
    FloodApp app;
    qarn_wallet_lib::ipc::Dispatcher dispatcher(app, {"app://localhost"});
    const qarn_wallet_lib::ipc::ViewInfo view{LABEL, "main", "https://app.example/swap"};
    const std::string raw = mebibyte_bridge_message();
    std::size_t refused = 0;
    for (auto _ : state) {
        refused = 0;
        for (int i = 0; i < 1000; ++i) {
            state.PauseTiming();
            std::string copy = raw;  // the text as the web engine hands it over
            state.ResumeTiming();
            dispatcher.handle_message(view, copy, [&](std::string reply) {
                if (reply.find("rate_limited") != std::string::npos) ++refused;
            });
        }
        state.PauseTiming();
        app.held().run_held();
        app.step.now += std::chrono::seconds(10);  // full budgets for the next round
        state.ResumeTiming();
    }
    state.counters["refused"] = static_cast<double>(refused);
}

void BM_ParseOf1000MebibyteMessages(benchmark::State& state) {
    const std::string raw = mebibyte_bridge_message();
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            auto parsed = qarn_wallet_lib::commands::Json::parse(raw.begin() + 2, raw.end(), nullptr, false);
            benchmark::DoNotOptimize(parsed);
        }
    }
}

BENCHMARK(BM_IntakeTypicalRequest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IntakeRequestWith64KiBParams)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IntakeStaleToken)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloodOf10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FloodOf1000MebibyteMessages)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ParseOf1000MebibyteMessages)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
