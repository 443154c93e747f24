/*
 * Keeps three groups of data, each under its own mutex: the loader status with its waiters, the
 * list in force, and the refresh record. Readers copy a shared pointer and match against that
 * snapshot, so a swap never pulls a list from under them. Publishing does not install anything:
 * waiters read the list when they wake, so it has to be in place before the status changes.
 * Callers can block for the loader's report or leave a continuation, which a report and a timer
 * race to claim.
 */
#include "security/phishing/state.hpp"

#include "platform/log.hpp"

#include <algorithm>
#include <atomic>

namespace qarn_wallet_lib::security::phishing {

namespace {
constexpr const char* TARGET = "qarn_wallet_lib::security::phishing";
}

LoaderStatus PhishingState::loader_status() const {
    std::lock_guard lock(m_status_mutex);
    return m_status;
}

void PhishingState::set_published() {
    {
        std::lock_guard lock(m_status_mutex);
        m_status = LoaderStatus::Published;
    }
    m_status_cv.notify_all();
    wake_waiters();
}

void PhishingState::set_no_list() {
    {
        std::lock_guard lock(m_status_mutex);
        // A late NoList must not overwrite Published. Whoever ended Pending has already woken the
        // waiters, so returning here strands nobody.
        if (m_status != LoaderStatus::Pending) return;
        m_status = LoaderStatus::NoList;
    }
    m_status_cv.notify_all();
    wake_waiters();
}

void PhishingState::wake_waiters() {
    std::map<WaiterId, std::function<void()>> waiters;
    {
        std::lock_guard lock(m_status_mutex);
        // The callbacks are taken out under the lock and called after it. They lock `ids_mutex`,
        // which `when_list_loader_reported` holds while it takes this mutex, so calling them under
        // the lock could deadlock.
        waiters.swap(m_waiters);
    }
    for (auto& [id, fn] : waiters) fn();
}

PhishingState::WaiterId PhishingState::when_not_pending(std::function<void()> fn) const {
    std::lock_guard lock(m_status_mutex);
    // Checked under the same lock that guards the status change, so a report cannot slip between
    // the check and the registration. Ids start at 1, which leaves 0 free to mean "not
    // registered".
    if (m_status != LoaderStatus::Pending) return 0;
    const WaiterId id = m_next_waiter++;
    m_waiters.emplace(id, std::move(fn));
    return id;
}

bool PhishingState::drop_waiter(WaiterId id) const {
    std::function<void()> dropped;  // destroyed outside the lock
    std::lock_guard lock(m_status_mutex);
    auto it = m_waiters.find(id);
    // Also the answer when `wake_waiters` has already taken the map: false does not mean the
    // callback has finished, or even started.
    if (it == m_waiters.end()) return false;
    dropped = std::move(it->second);
    m_waiters.erase(it);
    return true;
}

bool PhishingState::wait_not_pending(const platform::Clock& clock,
                                     std::chrono::steady_clock::time_point deadline) const {
    constexpr auto SLICE = std::chrono::milliseconds(20);
    std::unique_lock lock(m_status_mutex);
    for (;;) {
        if (m_status != LoaderStatus::Pending) return true;
        const auto now = clock.mono_now();
        if (now >= deadline) return false;
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
        // The condition variable sleeps in real time while `clock` may be injected, so the clock
        // is read again after each slice. With 50 ms left on a real clock the sleeps are about 20,
        // 20 and 10 ms.
        m_status_cv.wait_for(lock, std::min<std::chrono::nanoseconds>(left, SLICE));
    }
}

SharedList PhishingState::list() const {
    std::shared_lock lock(m_list_mutex);
    return m_list;
}

std::optional<std::uint64_t> PhishingState::install_if_newer(SharedList list) {
    SharedList old;
    {
        std::unique_lock lock(m_list_mutex);
        // Comparison and swap share one exclusive lock, so two installers cannot put an older list
        // over a newer one. Equal versions are refused too: with 100 in force, offering 100
        // returns 100. `list` must not be null.
        if (m_list && m_list->version >= list->version) return m_list->version;
        old = std::move(m_list);
        m_list = std::move(list);
    }
    return std::nullopt;  // the old list is released outside the lock
}

RefreshStatus PhishingState::refresh_status() const {
    std::lock_guard lock(m_refresh_mutex);
    return m_refresh;
}

void PhishingState::note_server_date(std::optional<std::uint64_t> date) {
    if (!date) return;
    std::lock_guard lock(m_refresh_mutex);
    // The date only moves forward: after 200, a mirror answering 150 leaves 200 in place.
    m_refresh.server_date = m_refresh.server_date ? std::max(*m_refresh.server_date, *date) : *date;
}

void PhishingState::store_etag(std::optional<std::string> etag) {
    std::lock_guard lock(m_refresh_mutex);
    m_refresh.etag = std::move(etag);
}

void PhishingState::record_attempt(std::uint64_t at, std::optional<std::string> error) {
    std::lock_guard lock(m_refresh_mutex);
    m_refresh.last_attempt_at = at;
    // Passing none clears the error of the previous attempt.
    m_refresh.last_error = std::move(error);
}

PhishingState& phishing_state(platform::AppHandle& app) { return app.state<PhishingState>(); }

SharedList list_in_force(const PhishingState& state) { return state.list(); }

SharedList wait_for_list_loader(const PhishingState& state, std::chrono::seconds timeout,
                                const platform::Clock& clock) {
    const auto deadline = clock.mono_now() + timeout;
    // Null can also come from here, when the loader reported that it has no list.
    if (state.wait_not_pending(clock, deadline)) return list_in_force(state);
    log::warn(TARGET, "[phishing] the list loader has not reported within {}s: answered as unavailable",
              timeout.count());
    return nullptr;
}

namespace {

// One continuation waiting for the loader: whichever comes first, the report or the
// deadline, claims it; the other finds it claimed and does nothing.
struct LoaderWait {
    std::atomic<bool> claimed{false};
    std::function<void(SharedList)> then;
    PhishingState::WaiterId waiter = 0;
    platform::Runtime::TimerId timer = 0;
    std::mutex ids_mutex;  //!< guards `waiter` and `timer` while they are being set
};

}  // namespace

void when_list_loader_reported(platform::AppHandle& app, const PhishingState& state, std::chrono::seconds timeout,
                               std::function<void(SharedList)> then) {
    const auto deadline = app.clock().mono_now() + timeout;
    if (state.loader_status() != LoaderStatus::Pending) return then(list_in_force(state));

    auto wait = std::make_shared<LoaderWait>();
    wait->then = std::move(then);
    platform::Runtime& runtime = app.runtime();
    // Held until both ids are stored. A report or timer firing at once on another thread blocks on
    // this mutex, and so never cancels or drops an id that is still 0.
    std::lock_guard ids(wait->ids_mutex);
    wait->waiter = state.when_not_pending([wait, &runtime, &state] {
        // `exchange` returns the old value, so only the first of report and timer sees false and
        // goes on to answer.
        if (wait->claimed.exchange(true)) return;
        {
            std::lock_guard lock(wait->ids_mutex);
            runtime.cancel_timer(wait->timer);
        }
        // Runs on the thread that ended Pending, so `then` is handed to the runtime instead of
        // holding up that thread.
        runtime.spawn([wait, &state] { wait->then(list_in_force(state)); });
    });
    if (wait->waiter == 0) {
        // The load reported between the first look and the registration.
        wait->claimed = true;
        runtime.spawn([wait, &state] { wait->then(list_in_force(state)); });
        return;
    }
    wait->timer = runtime.spawn_at(app.clock(), deadline, [wait, &state, timeout] {
        if (wait->claimed.exchange(true)) return;
        {
            std::lock_guard lock(wait->ids_mutex);
            // Frees the callback, which would otherwise stay in the map, keeping `wait` alive,
            // until the loader reports.
            state.drop_waiter(wait->waiter);
        }
        log::warn(TARGET, "[phishing] the list loader has not reported within {}s: answered as unavailable",
                  timeout.count());
        wait->then(nullptr);
    });
}

MatchOutcome match_or_unavailable(const PhishingState& state, const net::url::Url& u) {
    if (const SharedList list = list_in_force(state)) return match_url(*list, u);
    if (u.scheme() == "http" || u.scheme() == "https") return ListUnavailable{};
    return Unjudgeable{"not an http(s) URL"};
}

PhishingVerdict judge_url(const PhishingState& state, const net::url::Url& u) {
    // One snapshot supplies both the match and the version, so the verdict names the list that
    // judged it.
    if (const SharedList list = list_in_force(state)) return verdict_of(match_url(*list, u), list->version);
    return verdict_of(match_or_unavailable(state, u), std::nullopt);
}

std::uint64_t unix_now_secs(const platform::Clock& clock) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count();
    // Without the clamp, a clock at -5 would wrap to nearly 2^64 and look like the far future.
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::uint64_t trusted_now(const PhishingState& state, std::uint64_t now) {
    const auto date = state.refresh_status().server_date;
    // A local clock set back cannot pull the result below a date a server has sent: 1000 with a
    // recorded 1500 gives 1500.
    return date ? std::max(now, *date) : now;
}

}  // namespace qarn_wallet_lib::security::phishing
