/*
 * Stands in for the application around the commands: tasks run on real thread pools, while the
 * main thread is whichever thread holds one recursive mutex. Confirmations are answered from a
 * queue of scripted answers or stay open until the test answers or closes them. Emitted events are
 * stored for the test to read, and the data folders lie under a random temporary folder that goes
 * away with the object.
 */
#include "support/fake_app.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <cstdlib>
#include <random>

namespace qarn_test {

namespace {
class PoolRuntime final : public platform::Runtime {
public:
    PoolRuntime() : m_workers(8), m_blocking(4) {}
    // Timers stop before the pools they may post to. Each join waits for tasks already queued; the
    // blocking pool comes second, so the last worker tasks can still hand it work.
    ~PoolRuntime() override {
        stop_timers();
        m_workers.join();
        m_blocking.join();
    }
    std::size_t worker_count() const override { return 8; }
    void spawn(std::function<void()> task) override { asio::post(m_workers, std::move(task)); }
    void spawn_blocking(std::function<void()> task) override { asio::post(m_blocking, std::move(task)); }

private:
    asio::thread_pool m_workers;
    asio::thread_pool m_blocking;
};
}  // namespace

void FakeDialogs::show_confirm(const platform::ConfirmRequest& request, std::function<void(bool)> on_closed) {
    std::optional<bool> answer;
    {
        std::lock_guard l(m_mutex);
        m_shown.push_back(request);
        if (!m_scripted.empty()) {
            answer = m_scripted.front();
            m_scripted.pop_front();
        } else {
            m_pending.emplace_back(request.id, std::move(on_closed));
            return;
        }
    }
    // Runs with the mutex released, because either callback may come back into this object. The
    // scripted answer arrives before show_confirm returns: with true and false queued, the first
    // two confirmations get those and a third stays open.
    if (before_answer) before_answer();
    on_closed(*answer);
}

void FakeDialogs::show_save(const std::string& suggested_name, const std::filesystem::path&,
                            std::function<void(std::optional<std::filesystem::path>)> on_closed) {
    {
        std::lock_guard l(m_mutex);
        save_requests.push_back(suggested_name);
    }
    on_closed(save_answer);
}

void FakeDialogs::script_confirm(bool confirmed) {
    std::lock_guard l(m_mutex);
    m_scripted.push_back(confirmed);
}

bool FakeDialogs::answer_pending(bool confirmed) {
    std::function<void(bool)> cb;
    {
        std::lock_guard l(m_mutex);
        if (m_pending.empty()) return false;
        cb = std::move(m_pending.front().second);
        m_pending.pop_front();
    }
    cb(confirmed);
    return true;
}

void FakeDialogs::close_confirm(std::uint64_t id) {
    std::function<void(bool)> cb;
    {
        std::lock_guard l(m_mutex);
        m_closed.push_back(id);
        for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
            if (it->first != id) continue;
            cb = std::move(it->second);
            m_pending.erase(it);
            break;
        }
    }
    // The entry has left m_pending by now, so answer_pending cannot answer it a second time. An
    // unknown id leaves cb empty and is only recorded.
    if (cb) cb(false);
}

std::vector<std::uint64_t> FakeDialogs::closed_confirms() const {
    std::lock_guard l(m_mutex);
    return m_closed;
}

std::vector<platform::ConfirmRequest> FakeDialogs::shown_confirms() const {
    std::lock_guard l(m_mutex);
    return m_shown;
}

FakeApp::FakeApp() : m_runtime(std::make_unique<PoolRuntime>()) {
    std::random_device rd;
    m_root = std::filesystem::temp_directory_path() / ("qarn-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(m_root);
}

FakeApp::~FakeApp() {
    // The runtime goes first: its destructor waits for tasks that may still use the folder, the
    // event list or the main mutex, which is declared after it and would otherwise be destroyed
    // sooner.
    m_runtime.reset();
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
}

bool FakeApp::on_main_thread() const { return m_main_owner.load() == std::this_thread::get_id(); }

void FakeApp::run_on_main(std::function<void()> fn) {
    std::lock_guard l(m_main);
    // A nested call on the same thread gets its own id back as prev, so on_main_thread stays true
    // until the outermost call restores the empty id, which matches no running thread.
    auto prev = m_main_owner.exchange(std::this_thread::get_id());
    fn();
    m_main_owner.store(prev);
}

void FakeApp::post_to_main(std::function<void()> fn) {
    // The caller does not wait, and the task takes the main mutex on a pool thread, so two posted
    // tasks may run in either order.
    m_runtime->spawn([this, fn = std::move(fn)]() mutable { run_on_main(std::move(fn)); });
}

void FakeApp::emit_to(std::string_view label, std::string_view event, const platform::Json& payload) {
    std::lock_guard l(m_events_mutex);
    m_events.push_back({std::string(label), std::string(event), payload, std::nullopt});
}

void FakeApp::emit_json_to(std::string_view label, std::string_view event, std::string payload_json) {
    platform::Json parsed =
        platform::Json::parse(payload_json);  // throws on a text that is not JSON, as a real sink would fail
    std::lock_guard l(m_events_mutex);
    m_events.push_back({std::string(label), std::string(event), std::move(parsed), std::move(payload_json)});
}

std::vector<EmittedEvent> FakeApp::events() const {
    std::lock_guard l(m_events_mutex);
    return m_events;
}

bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One last check after the deadline catches a result that came during the final sleep, and
    // gives a zero timeout one look.
    return pred();
}

}  // namespace qarn_test
