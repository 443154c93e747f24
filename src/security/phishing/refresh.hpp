// The refresh task: the start-up load, then about every six hours a conditional
// download of the signed list from two mirrors, verified, judged against the list
// in force (too new, not newer, much smaller), put in force, cached and announced.
// Every attempt leaves its time and failure text in the refresh status.
#pragma once

#include "net/http_client.hpp"
#include "platform/app.hpp"
#include "security/phishing/file.hpp"
#include "security/phishing/list.hpp"
#include "security/phishing/state.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qarn_wallet_lib::security::phishing::refresh {

struct Fetched {
    std::vector<std::uint8_t> body;
    std::optional<std::string> etag;
    std::optional<std::uint64_t> server_date;
};
struct NotModified {
    std::optional<std::uint64_t> server_date;
};
struct Failed {
    std::string text;
};
using FetchOutcome = std::variant<Fetched, NotModified, Failed>;

/// One download of a list (`fetch_phishing_list`): GET with If-None-Match when a
/// tag is given; 304 → NotModified; 2xx → Fetched (body capped at 8 MiB + 80
/// bytes: "the list is over 8 MiB"); any other status → Failed "HTTP <code>";
/// transport failures → Failed with the client's text.
class ListFetcher {
public:
    virtual ~ListFetcher() = default;
    [[nodiscard]] virtual FetchOutcome fetch(const std::string& url, const std::optional<std::string>& etag) = 0;
};

/// The refresh client's settings: connect time-out 10 s, total 60 s, no redirects
/// followed, no destination rules, the body capped at 8 MiB + 80 bytes.
[[nodiscard]] net::ClientConfig refresh_client_config();
/// The refresh's own client over the core's HTTP client (system proxy, TLS with
/// verification, the application's user agent). Returns none and sets `error` when
/// it cannot be built. Tests pass a configuration with their own resolver or CA.
[[nodiscard]] std::unique_ptr<ListFetcher> make_refresh_client(std::string& error, net::ClientConfig config);

/// The Unix seconds of an RFC 7231 preferred-form date ("Sun, 06 Nov 1994 08:49:37 GMT"),
/// or none for any other form, an invalid date or one before 1970.
[[nodiscard]] std::optional<std::uint64_t> parse_http_date(std::string_view value);
/// `value` when it consists only of bytes 0x20 to 0x7E and TAB.
[[nodiscard]] std::optional<std::string> printable_header(std::string_view value);

/// Why a downloaded list is not put in force: one of the reasons below.
struct RefreshError {
    /// The file does not verify or does not parse.
    struct InvalidList {
        PhishingListError error;
    };
    /// The check itself failed (`detail` says why).
    struct Unverifiable {
        std::string detail;
    };
    /// The fetched version is not above the one in force.
    struct NotNewer {
        std::uint64_t in_force = 0;
        std::uint64_t fetched = 0;
    };
    /// The fetched list was generated more than 24 h after the trusted time.
    struct TooNew {
        std::uint64_t fetched = 0;    //!< its version (the generation time)
        std::uint64_t reference = 0;  //!< the trusted time it is judged against
    };
    /// The fetched list blocks fewer than half the entries of the one in force.
    struct Shrunk {
        std::uint64_t in_force_blocked = 0;
        std::uint64_t fetched_blocked = 0;
    };
    using Reason = std::variant<InvalidList, Unverifiable, NotNewer, TooNew, Shrunk>;

    Reason reason;
    [[nodiscard]] std::string text() const;
};

/// `verify_phishing_list`, then `build_phishing_list` with the origin "remote".
[[nodiscard]] std::variant<PhishingList, RefreshError> verify_fetched_list(std::span<const std::uint8_t> bytes,
                                                                           std::span<const PinnedKey> keys);

/// Writes `bytes` to `cache_path` atomically: a temporary ".list.bin.<pid>.tmp"
/// beside it (never following a link planted there), fsync, rename over the cache
/// file, fsync of the folder. Returns the first failure's text, or none.
[[nodiscard]] std::optional<std::string> write_list_cache(const std::filesystem::path& cache_path,
                                                          std::span<const std::uint8_t> bytes);

enum class AttemptResult { Updated, Unchanged, Failed };

/// What the task is built from; tests replace the client, the random source and the sleep.
struct RefreshDeps {
    std::vector<PinnedKey> keys;
    std::span<const std::uint8_t> builtin_file;
    std::vector<std::string> mirrors;
    std::function<std::unique_ptr<ListFetcher>(std::string& error)> make_client;
    std::function<double()> uniform;                      //!< a uniform number in [0, 1)
    std::function<void(std::chrono::nanoseconds)> sleep;  //!< sleeps on the task's own thread
};

/// The build's pinned keys, built-in list and mirrors, libcurl, a PRNG and real sleeping.
[[nodiscard]] RefreshDeps default_deps();

using ListUpdatedHook = std::function<void(platform::AppHandle&)>;

class RefreshTask {
public:
    RefreshTask(platform::AppHandle& app, std::filesystem::path cache_path, ListUpdatedHook on_list_updated,
                RefreshDeps deps);

    /// The start-up load on the blocking pool, handled (logged, put in force, status set).
    void start_up_load();
    /// Builds the client; false (logged) when it cannot be built.
    [[nodiscard]] bool build_client();
    /// The first deadline: 30 s + 60 s × u after now.
    void schedule_first();
    /// Sleeps in slices of at most 300 s until either clock reaches the deadline.
    void wait_for_deadline();
    /// One attempt over the mirrors in order.
    AttemptResult attempt();
    /// Calls the hook after an update, counts failures and sets the next deadline.
    void schedule_after(AttemptResult result);
    /// All of the above, for ever (returns only when the client cannot be built).
    void run();

    [[nodiscard]] std::uint64_t wall_deadline() const noexcept { return m_wall_deadline; }
    [[nodiscard]] std::chrono::steady_clock::time_point mono_deadline() const noexcept { return m_mono_deadline; }
    [[nodiscard]] std::uint32_t failures() const noexcept { return m_failures; }

private:
    void set_deadline(std::chrono::nanoseconds delay);
    AttemptResult judge(const std::string& url, Fetched& fetched, PhishingList list, std::uint64_t attempt_at);
    AttemptResult reject(std::uint64_t attempt_at, const std::string& text);

    platform::AppHandle& m_app;
    PhishingState& m_state;
    std::filesystem::path m_cache_path;
    ListUpdatedHook m_hook;
    RefreshDeps m_deps;
    std::unique_ptr<ListFetcher> m_client;
    std::uint64_t m_wall_deadline = 0;
    std::chrono::steady_clock::time_point m_mono_deadline{};
    std::uint32_t m_failures = 0;
};

/// The refresh task body with the build's settings. Blocks its thread for the life
/// of the process (returns only when no HTTP client can be built); the setup step
/// runs it on a thread of its own, see `start_phishing_refresh_task`.
void phishing_refresh_task(platform::AppHandle& app, std::filesystem::path cache_path, ListUpdatedHook on_list_updated);

/// Starts `phishing_refresh_task` on a dedicated, detached thread (it sleeps for
/// hours at a time, so it does not hold one of the runtime's workers). The
/// application handle must live until the process ends.
void start_phishing_refresh_task(platform::AppHandle& app, std::filesystem::path cache_path,
                                 ListUpdatedHook on_list_updated);

}  // namespace qarn_wallet_lib::security::phishing::refresh
