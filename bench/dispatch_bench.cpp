// Native cost of one bridge call without the web engine: the size check, parsing,
// the permission check, the table look-up and the reply text, for a trivial
// synchronous command, a refused name, and a message with a 1 MiB argument.
// The page-level round trip is measured by bench/bridge_bench.mjs.
#include "bench_app.hpp"
#include "ipc.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace {

void run(benchmark::State& state, const std::string& message) {
    qarn_bench::BenchApp<> app;
    qarn_wallet_lib::ipc::Dispatcher dispatcher(app, {"app://localhost"});
    const qarn_wallet_lib::ipc::ViewInfo view{"main", "main", "app://localhost/index.html"};
    std::size_t replied = 0;
    for (auto _ : state) {
        std::string raw = message;
        dispatcher.handle_message(view, raw, [&](std::string reply) { replied += reply.size(); });
    }
    benchmark::DoNotOptimize(replied);
}

void BM_TrivialSyncCommand(benchmark::State& state) {
    run(state, R"(1:{"cmd":"secure_key_dev_keyring_file","args":{}})");
}
void BM_RefusedName(benchmark::State& state) { run(state, R"(1:{"cmd":"vault_statsu","args":{}})"); }
void BM_OneMebibyteArgument(benchmark::State& state) {
    run(state,
        R"(1:{"cmd":"storage_schedule_browser_data_reset","args":{"blob":")" + std::string(1 << 20, 'a') + "\"}}");
}

BENCHMARK(BM_TrivialSyncCommand);
BENCHMARK(BM_RefusedName);
BENCHMARK(BM_OneMebibyteArgument)->Unit(benchmark::kMicrosecond);

}  // namespace
