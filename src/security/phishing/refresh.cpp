/*
 * Keeps the list of phishing sites current from a background thread: one load at start-up, then an
 * endless cycle of waiting, fetching and rescheduling. An attempt asks the mirrors in order until
 * one says that nothing changed or delivers a file that verifies; that file is then judged against
 * the list in force, installed in memory and finally cached on disk. The shared PhishingState
 * receives the results, while the deadlines and the failure count belong to the task running the
 * cycle. The HTTP client must exist before the first attempt, and a deadline must be set before
 * each wait.
 */
#include "security/phishing/refresh.hpp"

#include "net/http_client.hpp"
#include "platform/log.hpp"
#include "platform/process.hpp"
#include "security/phishing/builtin.hpp"
#include "security/phishing/loader.hpp"
#include "security/phishing/payload.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace qarn_wallet_lib::security::phishing::refresh {

namespace {

constexpr const char* TARGET = "qarn_wallet_lib::security::phishing::refresh";

// Stops at the maximum instead of wrapping, so a huge time or version cannot turn into a small
// deadline or limit. The test subtracts rather than adds, which cannot itself overflow.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The separator is written only once `out` has text, so leading empty parts leave no stray
// separator: {"", "a"} gives "a".
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += sep;
        out += p;
    }
    return out;
}

// The sizes are compared first because std::equal reads as many characters from `b` as `a` has.
// The casts are needed since std::tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The refresh's client: the core's HTTP client without the proxy's destination
// rules and without following redirects, so it shares the system proxy, the user
// agent and the TLS setup with the proxy command.
class NetFetcher final : public ListFetcher {
public:
    explicit NetFetcher(std::unique_ptr<net::HttpClient> client) : m_client(std::move(client)) {}

    // Reports transport and HTTP failures as a `Failed` value, so attempt() can note the text and
    // go on to the next mirror.
    FetchOutcome fetch(const std::string& url_text, const std::optional<std::string>& etag) override {
        auto parsed = net::url::parse(url_text);
        if (!parsed) return Failed{"invalid mirror URL"};
        net::HttpRequest request{"GET", std::move(*parsed), {}, std::nullopt, std::nullopt};
        if (etag) request.headers.emplace_back("If-None-Match", *etag);
        net::HttpResult result = m_client->send(request);
        if (const auto* f = std::get_if<net::HttpFailure>(&result)) {
            if (f->body_too_large) return Failed{"the list is over 8 MiB"};
            return Failed{f->chain.empty() ? std::string("request failed") : join(f->chain, ": ")};
        }
        net::HttpResponse& r = std::get<net::HttpResponse>(result);
        std::optional<std::string> date_text, tag_text;
        // The first header of each name wins; a later duplicate is ignored even if the first turns
        // out to be unusable.
        for (const auto& [name, value] : r.headers) {
            if (!date_text && iequals(name, "date")) date_text = value;
            if (!tag_text && iequals(name, "etag")) tag_text = value;
        }
        const std::optional<std::uint64_t> date = date_text ? parse_http_date(*date_text) : std::nullopt;
        if (r.status == 304) return NotModified{date};
        if (r.status >= 200 && r.status <= 299) {
            // A tag with unprintable characters is dropped but the body is still accepted. The tag
            // goes back out in If-None-Match later, so it has to be fit for a header.
            std::optional<std::string> tag = tag_text ? printable_header(*tag_text) : std::nullopt;
            return Fetched{std::vector<std::uint8_t>(r.body.begin(), r.body.end()), std::move(tag), date};
        }
        // With redirects off, a 301 or 302 ends here too and counts as a failed mirror.
        return Failed{fmt::format("HTTP {}", r.status)};
    }

private:
    std::unique_ptr<net::HttpClient> m_client;
};

}  // namespace

net::ClientConfig refresh_client_config() {
    net::ClientConfig c;
    c.connect_timeout = std::chrono::seconds(10);
    c.total_timeout = std::chrono::seconds(60);
    c.destination_rules = false;
    c.follow_redirects = false;
    c.body_cap = LIST_MAX_FILE;
    return c;
}

// On failure returns null and fills `error`; on success `error` is left as it was.
std::unique_ptr<ListFetcher> make_refresh_client(std::string& error, net::ClientConfig config) {
    auto built = net::HttpClient::build(std::move(config));
    if (auto* e = std::get_if<std::string>(&built)) {
        error = *e;
        return nullptr;
    }
    return std::make_unique<NetFetcher>(std::move(std::get<std::unique_ptr<net::HttpClient>>(built)));
}

// Accepts one fixed layout, as in "Fri, 02 Jan 1970 01:00:00 GMT", which gives 1 * 86400 + 3600 =
// 90000. The weekday must be a known name but is not compared with the date. Anything else yields
// nullopt.
std::optional<std::uint64_t> parse_http_date(std::string_view v) {
    for (char c : v) {
        const auto b = static_cast<unsigned char>(c);
        if (!((b >= 0x20 && b <= 0x7E) || b == '\t')) return std::nullopt;
    }
    std::vector<std::string_view> f;
    std::size_t start = 0;
    // Runs one step past the end so that the last field is pushed as well. Two spaces in a row
    // produce an empty field, which makes the count differ from six and the date fail.
    for (std::size_t i = 0; i <= v.size(); ++i) {
        if (i == v.size() || v[i] == ' ') {
            f.push_back(v.substr(start, i - start));
            start = i + 1;
        }
    }
    if (f.size() != 6) return std::nullopt;
    static constexpr std::string_view DAYS[] = {"Mon,", "Tue,", "Wed,", "Thu,", "Fri,", "Sat,", "Sun,"};
    static constexpr std::string_view MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (std::find(std::begin(DAYS), std::end(DAYS), f[0]) == std::end(DAYS)) return std::nullopt;
    // Demands the exact length and digits only, so "6" is no valid day and a sign is refused. That
    // is why the range checks below need no test for negative times.
    auto digits = [](std::string_view s, std::size_t len, std::int64_t& out) {
        if (s.size() != len) return false;
        out = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return false;
            out = out * 10 + (c - '0');
        }
        return true;
    };
    std::int64_t day, year, hour, minute, second;
    if (!digits(f[1], 2, day) || !digits(f[3], 4, year)) return std::nullopt;
    const auto month_it = std::find(std::begin(MONTHS), std::end(MONTHS), f[2]);
    if (month_it == std::end(MONTHS)) return std::nullopt;
    const unsigned month = static_cast<unsigned>(month_it - std::begin(MONTHS)) + 1;
    const std::string_view t = f[4];
    if (t.size() != 8 || t[2] != ':' || t[5] != ':' || !digits(t.substr(0, 2), 2, hour) ||
        !digits(t.substr(3, 2), 2, minute) || !digits(t.substr(6, 2), 2, second))
        return std::nullopt;
    if (f[5] != "GMT") return std::nullopt;
    // The month comes from the table and is thus 1 to 12, as days_in_month needs. The day must
    // pass here before days_from_civil, which requires a valid date. A leap second written as 60
    // is refused.
    if (day < 1 || day > static_cast<std::int64_t>(days_in_month(year, month)) || hour > 23 || minute > 59 ||
        second > 59)
        return std::nullopt;
    const std::int64_t secs =
        days_from_civil(year, month, static_cast<unsigned>(day)) * 86400 + hour * 3600 + minute * 60 + second;
    // Years before 1970 give a negative count, which the unsigned cast would turn into a time far
    // in the future.
    if (secs < 0) return std::nullopt;
    return static_cast<std::uint64_t>(secs);
}

std::optional<std::string> printable_header(std::string_view v) {
    for (char c : v) {
        const auto b = static_cast<unsigned char>(c);
        if (!((b >= 0x20 && b <= 0x7E) || b == '\t')) return std::nullopt;
    }
    return std::string(v);
}

// Each alternative of `reason` needs its own overload here; std::visit does not compile if one has
// no match.
std::string RefreshError::text() const {
    struct Text {
        std::string operator()(const InvalidList& r) const { return r.error.text(); }
        std::string operator()(const Unverifiable& r) const { return "the list could not be verified: " + r.detail; }
        std::string operator()(const NotNewer& r) const {
            return fmt::format("version {} is not above the list in force (v{})", r.fetched, r.in_force);
        }
        std::string operator()(const TooNew& r) const {
            return fmt::format("generated at {}, more than 24 h after {}", r.fetched, r.reference);
        }
        std::string operator()(const Shrunk& r) const {
            return fmt::format("{} blocked entries, less than half of the {} in force", r.fetched_blocked,
                               r.in_force_blocked);
        }
    };
    return std::visit(Text{}, reason);
}

// The list is built only from a payload that passed verification. Exceptions are not caught here;
// attempt() turns them into Unverifiable.
std::variant<PhishingList, RefreshError> verify_fetched_list(std::span<const std::uint8_t> bytes,
                                                             std::span<const PinnedKey> keys) {
    auto r = verify_phishing_list(bytes, keys);
    if (auto* e = std::get_if<PhishingListError>(&r)) return RefreshError{RefreshError::InvalidList{*e}};
    return build_phishing_list(std::get<Payload>(r), ListOrigin::Remote);
}

// Writes a temporary file, flushes it and renames it over the cache, so a reader finds either the
// old file or the complete new one. Returns nullopt on success and the error text otherwise.
std::optional<std::string> write_list_cache(const std::filesystem::path& cache_path,
                                            std::span<const std::uint8_t> bytes) {
    const std::filesystem::path dir = cache_path.parent_path();
    if (dir.empty()) return std::string("the cache path has no directory");
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return ec.message();
    // The temporary file sits in the target's own directory because rename cannot cross file
    // systems. The process id keeps two processes from writing to the same name.
    const std::filesystem::path tmp = dir / fmt::format(".list.bin.{}.tmp", static_cast<long>(::getpid()));

    // Takes the error as an argument because the unlink may overwrite errno.
    auto fail = [&](int err) -> std::optional<std::string> {
        ::unlink(tmp.c_str());
        return std::string(std::strerror(err));
    };
    // O_TRUNC clears a leftover of the same name from an interrupted run, and O_NOFOLLOW makes the
    // open fail if that name is a symbolic link.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return fail(errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than offered: of 10,000 bytes it might accept 4,096, and the
        // next pass offers the other 5,904. An interrupted call is repeated from the same offset.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return fail(err);
        }
        done += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename; otherwise a power loss could leave the final
    // name pointing at an incomplete file.
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(err);
    }
    if (::close(fd) != 0) return fail(errno);
    if (::rename(tmp.c_str(), cache_path.c_str()) != 0) return fail(errno);
    // Flushing the directory makes the rename itself durable. This is best effort: the new file is
    // already in place, so a failure here is not reported.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return std::nullopt;
}

RefreshDeps default_deps() {
    RefreshDeps d;
    d.keys = build_pinned_keys();
    d.builtin_file = builtin_list_file();
    d.mirrors = list_mirrors();
    d.make_client = [](std::string& error) { return make_refresh_client(error, refresh_client_config()); };
    // The generator is held by a shared pointer so that copies of the lambda advance one sequence
    // instead of each repeating it.
    auto rng = std::make_shared<std::mt19937_64>(std::random_device{}());
    d.uniform = [rng] { return std::uniform_real_distribution<double>(0.0, 1.0)(*rng); };
    d.sleep = [](std::chrono::nanoseconds ns) { std::this_thread::sleep_for(ns); };
    return d;
}

RefreshTask::RefreshTask(platform::AppHandle& app, std::filesystem::path cache_path, ListUpdatedHook on_list_updated,
                         RefreshDeps deps)
    : m_app(app),
      m_state(app.state<PhishingState>()),
      m_cache_path(std::move(cache_path)),
      m_hook(std::move(on_list_updated)),
      m_deps(std::move(deps)) {}

// Hands over a result in either case: the loaded list, or no list and the exception's text. A
// failed load therefore does not stop the task.
void RefreshTask::start_up_load() {
    LoadResult result;
    try {
        const std::uint64_t now = unix_now_secs(m_app.clock());
        result.list = m_app.runtime().run_blocking([&] {
            auto list = load_phishing_list(m_cache_path, m_deps.keys, m_deps.builtin_file, now);
            // The inflated file and the compile's scratch are freed by now.
            platform::process::release_free_memory();
            return list;
        });
    } catch (const std::exception& e) {
        result.list.reset();
        result.failure = e.what();
    }
    handle_start_up_load(m_state, std::move(result));
}

// attempt() uses m_client without a null check, so it may run only after this has returned true.
bool RefreshTask::build_client() {
    std::string error;
    m_client = m_deps.make_client ? m_deps.make_client(error) : nullptr;
    if (m_client) return true;
    log::error(TARGET, "[phishing] no HTTP client, the list will not refresh: {}", error);
    return false;
}

// Sets the same deadline on two clocks, and wait_for_deadline() stops at whichever comes first. A
// wall clock that is set back therefore cannot prolong the wait. The wall deadline drops fractions
// of a second and treats a negative delay as zero.
void RefreshTask::set_deadline(std::chrono::nanoseconds delay) {
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(delay).count();
    m_wall_deadline =
        sat_add(unix_now_secs(m_app.clock()), static_cast<std::uint64_t>(std::max<std::int64_t>(whole, 0)));
    m_mono_deadline = m_app.clock().mono_now() + delay;
}

namespace {
std::chrono::nanoseconds seconds_f(double s) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s));
}
double clamp_unit(double u) { return std::clamp(u, 0.0, 1.0); }
}  // namespace

// Draws a first delay of 30 to 90 seconds, so 0.5 gives 60; the spread keeps clients started
// together from asking the mirrors at the same moment.
void RefreshTask::schedule_first() {
    m_failures = 0;
    set_deadline(seconds_f(30.0 + 60.0 * clamp_unit(m_deps.uniform())));
}

// Works out the remaining time afresh from both clocks on every pass, since either may have moved
// unexpectedly during the sleep.
void RefreshTask::wait_for_deadline() {
    using namespace std::chrono;
    for (;;) {
        const std::uint64_t now_wall = unix_now_secs(m_app.clock());
        const std::uint64_t wall_rem = m_wall_deadline > now_wall ? m_wall_deadline - now_wall : 0;
        const auto now_mono = m_app.clock().mono_now();
        const nanoseconds mono_rem =
            m_mono_deadline > now_mono ? duration_cast<nanoseconds>(m_mono_deadline - now_mono) : nanoseconds(0);
        nanoseconds rem = mono_rem;
        // Compares in whole seconds before converting, so `wall_rem` becomes nanoseconds only when
        // it is no larger than the monotonic remainder and cannot overflow. With 12.7 s left on
        // one clock and 12 s on the other, 12 s is used.
        if (static_cast<std::uint64_t>(duration_cast<seconds>(mono_rem).count()) >= wall_rem)
            rem = duration_cast<nanoseconds>(seconds(wall_rem));
        if (rem <= nanoseconds(0)) return;
        // The 300 s cap bounds how long a jump of the wall clock goes unnoticed.
        m_deps.sleep(std::min<nanoseconds>(rem, seconds(300)));
    }
}

// Common exit for a refused list: it logs and records the reason but leaves the list in force and
// the stored tag alone.
AttemptResult RefreshTask::reject(std::uint64_t attempt_at, const std::string& text) {
    log::warn(TARGET, "[phishing] fetched list rejected, the list in force stays: {}", text);
    m_state.record_attempt(attempt_at, text);
    return AttemptResult::Failed;
}

// The first mirror that answers 304 or delivers a verifiable list settles the attempt. If judge()
// then refuses that list, the remaining mirrors are not asked.
AttemptResult RefreshTask::attempt() {
    const std::uint64_t attempt_at = unix_now_secs(m_app.clock());
    const std::optional<std::string> etag = m_state.refresh_status().etag;
    std::vector<std::string> failures;
    // Holds only the latest verification error; an earlier one survives in the log alone.
    std::optional<RefreshError> pending;
    for (const std::string& url : m_deps.mirrors) {
        FetchOutcome out = m_client->fetch(url, etag);
        if (auto* failed = std::get_if<Failed>(&out)) {
            failures.push_back(url + ": " + failed->text);
            continue;
        }
        if (auto* nm = std::get_if<NotModified>(&out)) {
            m_state.note_server_date(nm->server_date);
            m_state.record_attempt(attempt_at, std::nullopt);
            return AttemptResult::Unchanged;
        }
        Fetched& fetched = std::get<Fetched>(out);
        std::variant<PhishingList, RefreshError> verified = RefreshError{RefreshError::Unverifiable{}};
        // An exception during verification counts against this mirror only, so the loop can still
        // try the next one.
        try {
            verified = m_app.runtime().run_blocking([&] { return verify_fetched_list(fetched.body, m_deps.keys); });
        } catch (const std::exception& e) {
            verified = RefreshError{RefreshError::Unverifiable{e.what()}};
        }
        if (auto* err = std::get_if<RefreshError>(&verified)) {
            log::warn(TARGET, "[phishing] the list from {} does not open: {}", url, err->text());
            pending = *err;
            continue;
        }
        return judge(url, fetched, std::move(std::get<PhishingList>(verified)), attempt_at);
    }
    // A file that did not verify outranks connection failures: its text comes first and the
    // failures follow, as in "...; <url>: HTTP 503".
    if (pending) {
        std::string text = pending->text();
        if (!failures.empty()) text += "; " + join(failures, "; ");
        return reject(attempt_at, text);
    }
    const std::string text = join(failures, "; ");
    log::warn(TARGET, "[phishing] refresh failed, the list in force stays: {}", text);
    m_state.record_attempt(attempt_at, text);
    return AttemptResult::Failed;
}

// Decides whether a verified list may replace the one in force. The order matters: an equal
// version is a success, and only then come the tests for too new, not newer and shrunk.
AttemptResult RefreshTask::judge(const std::string& url, Fetched& fetched, PhishingList list,
                                 std::uint64_t attempt_at) {
    m_state.note_server_date(fetched.server_date);
    const SharedList current = list_in_force(m_state);
    if (current && current->version == list.version) {
        // Storing the tag here lets the next request be answered with 304 instead of the whole
        // file.
        m_state.store_etag(fetched.etag);
        m_state.record_attempt(attempt_at, std::nullopt);
        return AttemptResult::Unchanged;
    }
    // The trusted time may run ahead of the local clock by at most a day, and the version may
    // exceed that by another day. With attempt_at 1,000,000 and a trusted time of 2,000,000, the
    // reference is 1,086,400 and the highest accepted version 1,172,800. A version from the far
    // future would otherwise block later lists as not newer.
    const std::uint64_t reference = std::min(sat_add(attempt_at, 86'400), trusted_now(m_state, attempt_at));
    if (list.version > sat_add(reference, 86'400))
        return reject(attempt_at, RefreshError{RefreshError::TooNew{list.version, reference}}.text());
    if (current && list.version <= current->version)
        return reject(attempt_at, RefreshError{RefreshError::NotNewer{current->version, list.version}}.text());
    // Exactly half still passes: against 1,001 entries in force, 500 is refused (1,000 < 1,001)
    // and 501 accepted. The 2^63 bound keeps the doubling from wrapping. Without a list in force
    // the test is skipped.
    if (current && list.blocked < (std::uint64_t{1} << 63) && 2 * list.blocked < current->blocked)
        return reject(attempt_at, RefreshError{RefreshError::Shrunk{current->blocked, list.blocked}}.text());

    // Copied now because `list` is moved away by the install, and the messages below still need
    // both values.
    const std::uint64_t version = list.version;
    const std::string generated_at = list.generated_at;
    // The comparison is repeated at the install because the list in force may have changed since
    // `current` was read. A returned value is the version that prevented it.
    if (const auto in_force = m_state.install_if_newer(std::make_shared<const PhishingList>(std::move(list))))
        return reject(attempt_at, RefreshError{RefreshError::NotNewer{*in_force, version}}.text());
    m_state.set_published();
    // The tag is stored only after the install. Keeping the tag of a refused list would make
    // mirrors answer 304 and the refusal look like success.
    m_state.store_etag(fetched.etag);
    // Caches the bytes as received. A write error is only logged, since the new list already works
    // from memory, and the attempt still counts as Updated.
    if (auto err = write_list_cache(m_cache_path, fetched.body))
        log::warn(TARGET, "[phishing] list v{} is in force but was not cached: {}", version, *err);
    m_state.record_attempt(attempt_at, std::nullopt);
    log::info(TARGET, "[phishing] list v{} ({}) in force from {}", version, generated_at, url);
    return AttemptResult::Updated;
}

// Sets the next wait from the number of failures in a row: 15 minutes after the first, one hour
// after the second. After a success, or from the third failure on, it is 5.5 to 6.5 hours; a draw
// of 0.5 gives 19,800 + 1,800 = 21,600 s.
void RefreshTask::schedule_after(AttemptResult result) {
    switch (result) {
        case AttemptResult::Updated:
            // The hook runs on this thread before the deadline is set, so its running time adds to
            // the interval.
            if (m_hook) m_hook(m_app);
            m_failures = 0;
            break;
        case AttemptResult::Unchanged: m_failures = 0; break;
        case AttemptResult::Failed:
            // Stays at the maximum, because wrapping to zero would bring back the short retry
            // waits.
            if (m_failures != std::numeric_limits<std::uint32_t>::max()) ++m_failures;
            break;
    }
    if (m_failures == 1) {
        set_deadline(std::chrono::seconds(900));
    } else if (m_failures == 2) {
        set_deadline(std::chrono::seconds(3600));
    } else {
        set_deadline(seconds_f(19'800.0 + 3'600.0 * clamp_unit(m_deps.uniform())));
    }
}

// The start-up load comes first so that its outcome is handled even if no HTTP client can be
// built. That failure is the one case in which this returns; otherwise the loop is endless.
void RefreshTask::run() {
    start_up_load();
    if (!build_client()) return;
    schedule_first();
    for (;;) {
        wait_for_deadline();
        // Stays Failed when attempt() throws, so an exception lengthens the failure count like any
        // other failure and the loop goes on.
        AttemptResult result = AttemptResult::Failed;
        try {
            result = attempt();
        } catch (const std::exception& e) {
            log::warn(TARGET, "[phishing] refresh failed, the list in force stays: {}", e.what());
            m_state.record_attempt(unix_now_secs(m_app.clock()), std::string(e.what()));
        }
        schedule_after(result);
    }
}

// Occupies the calling thread for as long as the refresh loop runs.
void phishing_refresh_task(platform::AppHandle& app, std::filesystem::path cache_path,
                           ListUpdatedHook on_list_updated) {
    RefreshTask task(app, std::move(cache_path), std::move(on_list_updated), default_deps());
    task.run();
}

// Returns at once. The thread is detached and holds `app` by reference, so `app` must outlive it;
// nothing here can stop or join the thread.
void start_phishing_refresh_task(platform::AppHandle& app, std::filesystem::path cache_path,
                                 ListUpdatedHook on_list_updated) {
    // `mutable` lets the captured path and hook be moved on into the task instead of copied.
    std::thread([&app, path = std::move(cache_path), hook = std::move(on_list_updated)]() mutable {
        phishing_refresh_task(app, std::move(path), std::move(hook));
    }).detach();
}

}  // namespace qarn_wallet_lib::security::phishing::refresh
