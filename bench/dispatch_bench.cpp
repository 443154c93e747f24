// Native cost of one bridge call without the web engine: the size check, parsing,
// the permission check, the table look-up and the reply text, for a trivial
// synchronous command, a refused name, and a message with a 1 MiB argument.
// The page-level round trip is measured by bench/bridge_bench.mjs.
#include "ipc.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace {

namespace platform = qarn_wallet_lib::platform;

class InlineRuntime final : public platform::Runtime {
public:
    void spawn(std::function<void()> task) override { task(); }
    void spawn_blocking(std::function<void()> task) override { task(); }
};

class NoDialogs final : public platform::DialogPresenter {
public:
    void show_confirm(const platform::ConfirmRequest&, std::function<void(bool)> on_closed) override { on_closed(false); }
    void show_save(const std::string&, const std::filesystem::path&,
                   std::function<void(std::optional<std::filesystem::path>)> on_closed) override {
        on_closed(std::nullopt);
    }
};

// The smallest application handle: everything runs inline on the calling thread.
class BenchApp final : public platform::AppHandle {
public:
    platform::Runtime& runtime() override { return m_runtime; }
    platform::Clock& clock() override { return platform::system_clock(); }
    platform::DialogPresenter& dialogs() override { return m_dialogs; }
    bool on_main_thread() const override { return true; }
    void run_on_main(std::function<void()> fn) override { fn(); }
    void post_to_main(std::function<void()> fn) override { fn(); }
    void emit_to(std::string_view, std::string_view, const platform::Json&) override {}
    std::optional<std::filesystem::path> local_data_dir() const override { return std::nullopt; }
    std::optional<std::filesystem::path> roaming_data_dir() const override { return std::nullopt; }
    std::optional<std::filesystem::path> downloads_dir() const override { return std::nullopt; }

private:
    InlineRuntime m_runtime;
    NoDialogs m_dialogs;
};

void run(benchmark::State& state, const std::string& message) {
    BenchApp app;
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
    run(state, R"(1:{"cmd":"storage_schedule_browser_data_reset","args":{"blob":")" + std::string(1 << 20, 'a') + "\"}}");
}

BENCHMARK(BM_TrivialSyncCommand);
BENCHMARK(BM_RefusedName);
BENCHMARK(BM_OneMebibyteArgument)->Unit(benchmark::kMicrosecond);

}  // namespace
