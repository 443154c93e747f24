// A display-free application handle for tests: a real thread-pool runtime, a
// "main thread" emulated by one mutex, recorded events, a temporary data folder,
// a controllable clock and scripted dialogs.
#pragma once

#include "platform/app.hpp"

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qarn_test {

namespace platform = qarn_wallet_lib::platform;

/// A clock that only moves when told to.
class FakeClock final : public platform::Clock {
public:
    std::chrono::steady_clock::time_point mono_now() const override {
        std::lock_guard l(m);
        return mono;
    }
    std::chrono::system_clock::time_point wall_now() const override {
        std::lock_guard l(m);
        return wall;
    }
    void advance(std::chrono::nanoseconds d) {
        std::lock_guard l(m);
        mono += d;
        wall += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    }
    void set_wall(std::chrono::system_clock::time_point t) {
        std::lock_guard l(m);
        wall = t;
    }

private:
    mutable std::mutex m;
    std::chrono::steady_clock::time_point mono{std::chrono::hours(1000)};
    std::chrono::system_clock::time_point wall{std::chrono::seconds(1'765'000'000)};
};

/// Dialogs whose answers the test scripts. A confirmation with no scripted answer
/// stays open until `answer_pending` is called.
class FakeDialogs final : public platform::DialogPresenter {
public:
    struct Shown {
        platform::ConfirmRequest request;
    };
    void show_confirm(const platform::ConfirmRequest& request, std::function<void(bool)> on_closed) override;
    void show_save(const std::string& suggested_name, const std::filesystem::path& start_dir,
                   std::function<void(std::optional<std::filesystem::path>)> on_closed) override;

    /// Answers queued for the next confirmations, in order.
    void script_confirm(bool confirmed);
    /// Called (with the fake clock, say) right before a scripted answer is given.
    std::function<void()> before_answer;
    /// Answers the oldest confirmation still open; false when none is open.
    bool answer_pending(bool confirmed);
    std::vector<platform::ConfirmRequest> shown_confirms() const;
    /// Closes the open confirmation `id` as Cancel, as the real presenter does.
    void close_confirm(std::uint64_t id) override;
    /// The ids that close_confirm was asked to close, open or not.
    std::vector<std::uint64_t> closed_confirms() const;
    std::optional<std::filesystem::path> save_answer;
    std::vector<std::string> save_requests;

private:
    mutable std::mutex m_mutex;
    std::deque<bool> m_scripted;
    std::deque<std::pair<std::uint64_t, std::function<void(bool)>>> m_pending;
    std::vector<std::uint64_t> m_closed;
    std::vector<platform::ConfirmRequest> m_shown;
};

struct EmittedEvent {
    std::string label;
    std::string event;
    platform::Json payload;
    /// The payload text exactly as emitted through emit_json_to; none for emit_to.
    std::optional<std::string> payload_text;
};

class FakeApp final : public platform::AppHandle {
public:
    /// Creates a fresh temporary data folder under the system's temp folder.
    FakeApp();
    ~FakeApp() override;

    platform::Runtime& runtime() override { return *m_runtime; }
    platform::Clock& clock() override { return fake_clock; }
    platform::DialogPresenter& dialogs() override { return fake_dialogs; }

    bool on_main_thread() const override;
    void run_on_main(std::function<void()> fn) override;
    void post_to_main(std::function<void()> fn) override;
    void emit_to(std::string_view label, std::string_view event, const platform::Json& payload) override;
    void emit_json_to(std::string_view label, std::string_view event, std::string payload_json) override;

    std::optional<std::filesystem::path> local_data_dir() const override { return m_root / "data"; }
    std::optional<std::filesystem::path> roaming_data_dir() const override { return m_root / "config"; }
    std::optional<std::filesystem::path> downloads_dir() const override { return m_root / "Downloads"; }

    std::vector<EmittedEvent> events() const;
    const std::filesystem::path& root() const { return m_root; }

    FakeClock fake_clock;
    FakeDialogs fake_dialogs;

private:
    std::filesystem::path m_root;
    std::unique_ptr<platform::Runtime> m_runtime;
    mutable std::recursive_mutex m_main;
    std::atomic<std::thread::id> m_main_owner{};
    mutable std::mutex m_events_mutex;
    std::vector<EmittedEvent> m_events;
};

/// Waits up to `timeout` for `pred` to become true, polling; for results produced on other threads.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace qarn_test
