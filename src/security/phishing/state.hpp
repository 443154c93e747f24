// The managed phishing state: the list in force (one shared, immutable list
// behind a read-write lock held only to copy or swap the reference), whether the
// start-up load has finished (a watched value that wakes every waiter), and the
// refresh task's bookkeeping.
#pragma once

#include "net/url.hpp"
#include "platform/app.hpp"
#include "security/phishing/list.hpp"
#include "security/phishing/matcher.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

namespace qarn_wallet_lib::security::phishing {

enum class LoaderStatus : std::uint8_t { Pending = 0, Published = 1, NoList = 2 };

/// What the refresh task records; each field is updated on its own.
struct RefreshStatus {
    std::optional<std::uint64_t> last_attempt_at;  //!< Unix seconds
    std::optional<std::uint64_t> server_date;      //!< the highest Date header seen, Unix seconds
    std::optional<std::string> last_error;
    std::optional<std::string> etag;
};

using SharedList = std::shared_ptr<const PhishingList>;

class PhishingState {
public:
    PhishingState() = default;
    PhishingState(const PhishingState&) = delete;
    PhishingState& operator=(const PhishingState&) = delete;

    [[nodiscard]] LoaderStatus loader_status() const;
    /// Sets `Published` (unconditionally) and wakes every waiter.
    void set_published();
    /// Sets `NoList` if the value is still `Pending`, and wakes every waiter.
    void set_no_list();
    /// Waits until the status leaves `Pending` or `clock` passes `deadline`; true when it left.
    /// Polls in short real-time slices so that an injected clock is honoured.
    [[nodiscard]] bool wait_not_pending(const platform::Clock& clock,
                                        std::chrono::steady_clock::time_point deadline) const;

    using WaiterId = std::uint64_t;
    /// Registers `fn` to be called once, on the thread that ends `Pending`. Answers 0
    /// and keeps nothing when the status has already left `Pending` (the caller goes on).
    [[nodiscard]] WaiterId when_not_pending(std::function<void()> fn) const;
    /// Drops a waiter that has not been called; true when it was still registered.
    bool drop_waiter(WaiterId id) const;

    /// A snapshot of the list in force (the read lock is held only to copy it).
    [[nodiscard]] SharedList list() const;
    /// Puts `list` in force unless a list whose version is not below its version is
    /// already there; then answers that list's version and changes nothing.
    /// Does not touch the loader status.
    [[nodiscard]] std::optional<std::uint64_t> install_if_newer(SharedList list);

    /// A copy of the refresh bookkeeping, taken in one locking.
    [[nodiscard]] RefreshStatus refresh_status() const;
    void note_server_date(std::optional<std::uint64_t> date);
    void store_etag(std::optional<std::string> etag);
    void record_attempt(std::uint64_t at, std::optional<std::string> error);

private:
    mutable std::mutex m_status_mutex;
    mutable std::condition_variable m_status_cv;
    LoaderStatus m_status = LoaderStatus::Pending;
    mutable std::map<WaiterId, std::function<void()>> m_waiters;
    mutable WaiterId m_next_waiter = 1;
    void wake_waiters();

    mutable std::shared_mutex m_list_mutex;
    SharedList m_list;

    mutable std::mutex m_refresh_mutex;
    RefreshStatus m_refresh;
};

inline constexpr std::chrono::seconds LOADER_WAIT{10};

/// The registered state.
[[nodiscard]] PhishingState& phishing_state(platform::AppHandle& app);

/// The list in force, or none.
[[nodiscard]] SharedList list_in_force(const PhishingState& state);

/// Waits (at most `timeout` on `clock`) for the start-up load to report, then answers
/// the list in force. On time-out logs "[phishing] the list loader has not reported
/// within 10s: answered as unavailable" and answers none.
[[nodiscard]] SharedList wait_for_list_loader(const PhishingState& state, std::chrono::seconds timeout,
                                              const platform::Clock& clock);

/// `wait_for_list_loader` as a continuation: `then` receives the list in force once
/// the start-up load has reported, or none (after the same warning) when it has not
/// within `timeout` on the application's clock. No thread waits meanwhile: `then`
/// runs at once on this thread when the load has already reported, otherwise on a
/// worker of the runtime. `state` and `app` must outlive the wait.
void when_list_loader_reported(platform::AppHandle& app, const PhishingState& state, std::chrono::seconds timeout,
                               std::function<void(SharedList)> then);

/// `match_url` against the list in force; without one, `ListUnavailable` for http(s)
/// URLs and `Unjudgeable` "not an http(s) URL" for the others.
[[nodiscard]] MatchOutcome match_or_unavailable(const PhishingState& state, const net::url::Url& u);

/// The verdict on `u` from a fresh snapshot of the list in force.
[[nodiscard]] PhishingVerdict judge_url(const PhishingState& state, const net::url::Url& u);

/// The wall clock as Unix seconds, 0 before 1970.
[[nodiscard]] std::uint64_t unix_now_secs(const platform::Clock& clock = platform::system_clock());

/// The larger of `now` and the recorded server date.
[[nodiscard]] std::uint64_t trusted_now(const PhishingState& state, std::uint64_t now);

}  // namespace qarn_wallet_lib::security::phishing
