// The application handle: what code above the platform layer may reach of the
// running application (managed states, the main thread, the asynchronous
// runtime, events, folders, dialogs, clocks). The GTK build implements it in
// src/platform/gtk; tests use tests/native/support/fake_app.hpp.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace qarn_wallet_lib::platform {

using Json = nlohmann::ordered_json;

/// Managed states, keyed by type. Each type is registered exactly once, before
/// the first command runs; states are never replaced or removed afterwards.
class StateRegistry {
public:
    /// Registers a `T` built from `args`. Registering a type twice ends the process.
    template <class T, class... A>
    T& manage(A&&... args) {
        std::lock_guard lock(m_mutex);
        auto [it, inserted] = m_states.try_emplace(std::type_index(typeid(T)), nullptr);
        if (!inserted) fatal("managed state registered twice");
        auto p = std::make_shared<T>(std::forward<A>(args)...);
        it->second = p;
        return *p;
    }
    /// The registered `T`. A type that was never registered ends the process.
    template <class T>
    [[nodiscard]] T& get() const {
        T* p = try_get<T>();
        if (p == nullptr) fatal("state not managed for the requested type");
        return *p;
    }
    template <class T>
    [[nodiscard]] T* try_get() const {
        std::lock_guard lock(m_mutex);
        auto it = m_states.find(std::type_index(typeid(T)));
        return it == m_states.end() ? nullptr : static_cast<T*>(it->second.get());
    }

private:
    [[noreturn]] static void fatal(const char* what) {
        std::fputs(what, stderr);
        std::fputc('\n', stderr);
        std::abort();
    }
    mutable std::mutex m_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;
};

class Clock;
class TimerQueue;

/// The asynchronous runtime: worker threads for command bodies and long-lived
/// tasks, a separate blocking pool for name resolution, file loading and other
/// work that may block for long, and timers that hold no thread while they wait.
class Runtime {
public:
    Runtime();
    virtual ~Runtime();
    virtual void spawn(std::function<void()> task) = 0;
    virtual void spawn_blocking(std::function<void()> task) = 0;
    /// How many worker threads run `spawn`ed tasks.
    [[nodiscard]] virtual std::size_t worker_count() const { return 1; }

    using TimerId = std::uint64_t;
    /// Spawns `task` once `clock` reads `deadline` or later. Nothing waits on a worker
    /// meanwhile; `clock` must outlive the timer. Pending timers are dropped unrun
    /// when the runtime stops.
    TimerId spawn_at(const Clock& clock, std::chrono::steady_clock::time_point deadline, std::function<void()> task);
    /// True when the timer had not run yet and now never will.
    bool cancel_timer(TimerId id);

    /// Runs the tasks given here one at a time, in the order given, on the blocking
    /// pool; nothing waits on a worker for its turn. For work that would only queue
    /// on one lock anyway (the database's) and may wait on the disk.
    void spawn_in_order(std::function<void()> task);

    /// Runs `f` on the blocking pool and waits for its result.
    template <class F>
    auto run_blocking(F f) -> decltype(f()) {
        using R = decltype(f());
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
        auto fut = task->get_future();
        spawn_blocking([task] { (*task)(); });
        return fut.get();
    }

protected:
    /// Drops pending timers and stops their thread. Runtimes call it first in their
    /// destructor, before their own threads go, so that no timer fires into them.
    void stop_timers();

private:
    void run_in_order();

    std::mutex m_timers_mutex;
    std::unique_ptr<TimerQueue> m_timers;
    bool m_timers_stopped = false;

    std::mutex m_ordered_mutex;
    std::deque<std::function<void()>> m_ordered;
    bool m_ordered_running = false;
};

/// Monotonic and wall-clock time, injectable so that timing rules are tested without sleeping.
class Clock {
public:
    virtual ~Clock() = default;
    [[nodiscard]] virtual std::chrono::steady_clock::time_point mono_now() const = 0;
    [[nodiscard]] virtual std::chrono::system_clock::time_point wall_now() const = 0;
};

/// The real clocks.
[[nodiscard]] Clock& system_clock();

/// One native confirmation as the presenter shows it.
struct ConfirmRequest {
    std::string title;
    std::string body;
    std::string confirm_label;
    /// A step that cannot be undone (erasing, deleting, revealing a phrase):
    /// "Cancel" is the default button, so Enter cancels, and the confirm button
    /// has the destructive style. Otherwise Enter confirms.
    bool destructive = false;
    /// Names this confirmation for `close_confirm`; unique within the process.
    std::uint64_t id = 0;
};

/// Native dialogs. Both calls are made on the main thread, return at once and
/// answer later, once, on the main thread.
class DialogPresenter {
public:
    virtual ~DialogPresenter() = default;
    /// A warning-level dialog over the main window with the confirm button and "Cancel".
    /// `on_closed(true)` when the confirm button was pressed; `false` for Cancel, a closed
    /// dialog or a dialog that could not be shown.
    virtual void show_confirm(const ConfirmRequest& request, std::function<void(bool confirmed)> on_closed) = 0;
    /// A save-file dialog starting in `start_dir` with `suggested_name`; answers the chosen
    /// path, or none when it was dismissed.
    virtual void show_save(const std::string& suggested_name, const std::filesystem::path& start_dir,
                           std::function<void(std::optional<std::filesystem::path>)> on_closed) = 0;

    /// `show_confirm`, and `on_shown()` once the dialog is on screen (the stamp from which
    /// an answer's speed is measured). Presenters that cannot tell when the dialog appears
    /// keep this default, which stamps right before showing.
    virtual void show_confirm_stamped(const ConfirmRequest& request, std::function<void()> on_shown,
                                      std::function<void(bool confirmed)> on_closed) {
        on_shown();
        show_confirm(request, std::move(on_closed));
    }

    /// Closes the confirmation `id` if it is still on screen, as "Cancel" would
    /// (its `on_closed(false)` runs); does nothing once it has ended. Main thread.
    virtual void close_confirm(std::uint64_t /*id*/) {}

    /// One save dialog as the file export asks for it.
    struct SaveRequest {
        std::string title;
        std::string suggested_name;
        std::optional<std::filesystem::path> start_dir;  ///< none: the toolkit's own default
        struct Filter {
            std::string name;     ///< such as "JSON file"
            std::string pattern;  ///< such as "*.json"
        };
        std::optional<Filter> filter;
    };
    /// `show_save` with a title and an optional file-type filter. Presenters that show
    /// neither keep this default. A chosen location that is not a local file path is
    /// answered as an empty path.
    virtual void show_save_request(const SaveRequest& request,
                                   std::function<void(std::optional<std::filesystem::path>)> on_closed) {
        show_save(request.suggested_name, request.start_dir.value_or(std::filesystem::path()), std::move(on_closed));
    }
};

/// The running application as seen from above the platform layer.
class AppHandle {
public:
    virtual ~AppHandle() = default;

    [[nodiscard]] StateRegistry& states() noexcept { return m_states; }
    template <class T>
    [[nodiscard]] T& state() const {
        return m_states.get<T>();
    }

    [[nodiscard]] virtual Runtime& runtime() = 0;
    [[nodiscard]] virtual Clock& clock() = 0;
    [[nodiscard]] virtual DialogPresenter& dialogs() = 0;

    /// True on the thread that owns every window and web view.
    [[nodiscard]] virtual bool on_main_thread() const = 0;
    /// Runs `fn` on the main thread and waits for it; runs it inline when called there.
    virtual void run_on_main(std::function<void()> fn) = 0;
    /// Hands `fn` to the main thread without waiting.
    virtual void post_to_main(std::function<void()> fn) = 0;

    /// True when a top-level window labelled `label` exists; any thread. The default
    /// knows no windows.
    [[nodiscard]] virtual bool has_window(std::string_view label) const {
        (void)label;
        return false;
    }

    /// Delivers an event to the listeners that the web view `label` registered for
    /// `event`; nothing is delivered to a view without such a listener.
    virtual void emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;
    /// `emit_to` with the payload given as the text of one valid JSON value, which
    /// reaches the listeners unchanged (integers beyond 64 bits keep every digit,
    /// members keep their order). The default parses the text and calls `emit_to`.
    virtual void emit_json_to(std::string_view label, std::string_view event, std::string payload_json) {
        emit_to(label, event, Json::parse(payload_json));
    }

    /// The local application-data folder ("<XDG_DATA_HOME>/com.qarn.wallet"), or none
    /// when no home folder can be resolved.
    [[nodiscard]] virtual std::optional<std::filesystem::path> local_data_dir() const = 0;
    /// The roaming application-data folder ("<XDG_CONFIG_HOME>/com.qarn.wallet").
    [[nodiscard]] virtual std::optional<std::filesystem::path> roaming_data_dir() const = 0;
    /// The user's Downloads folder.
    [[nodiscard]] virtual std::optional<std::filesystem::path> downloads_dir() const = 0;

private:
    mutable StateRegistry m_states;
};

}  // namespace qarn_wallet_lib::platform
