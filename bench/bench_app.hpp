// The application handle the native benchmarks run commands against: the calling
// thread is the main thread, no dialog is ever shown (a confirmation is declined
// and a save chooser cancelled at once) and events go nowhere.
#pragma once

#include "platform/app.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qarn_bench {

namespace platform = qarn_wallet_lib::platform;

/// Runs every task at once on the calling thread.
class InlineRuntime final : public platform::Runtime {
public:
    void spawn(std::function<void()> task) override { task(); }
    void spawn_blocking(std::function<void()> task) override { task(); }
};

class NoDialogs final : public platform::DialogPresenter {
public:
    void show_confirm(const platform::ConfirmRequest&, std::function<void(bool)> on_closed) override {
        on_closed(false);
    }
    void show_save(const std::string&, const std::filesystem::path&,
                   std::function<void(std::optional<std::filesystem::path>)> on_closed) override {
        on_closed(std::nullopt);
    }
};

/// `RuntimeT` decides where spawned tasks run. Every data folder is `data_dir`,
/// or none when it is not given.
template <class RuntimeT = InlineRuntime>
class BenchApp : public platform::AppHandle {
public:
    BenchApp() = default;
    explicit BenchApp(std::filesystem::path data_dir) : m_dir(std::move(data_dir)) {}

    platform::Runtime& runtime() override { return m_runtime; }
    platform::Clock& clock() override { return platform::system_clock(); }
    platform::DialogPresenter& dialogs() override { return m_dialogs; }
    bool on_main_thread() const override { return true; }
    void run_on_main(std::function<void()> fn) override { fn(); }
    void post_to_main(std::function<void()> fn) override { fn(); }
    void emit_to(std::string_view, std::string_view, const platform::Json&) override {}
    std::optional<std::filesystem::path> local_data_dir() const override { return m_dir; }
    std::optional<std::filesystem::path> roaming_data_dir() const override { return m_dir; }
    std::optional<std::filesystem::path> downloads_dir() const override { return m_dir; }

private:
    std::optional<std::filesystem::path> m_dir;
    RuntimeT m_runtime;
    NoDialogs m_dialogs;
};

}  // namespace qarn_bench
