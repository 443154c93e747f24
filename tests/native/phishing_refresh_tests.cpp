/*
 * Drives the list refresh task without a network or real waiting. The fixture signs a built-in
 * list, start() loads it and makes the client, and a test then queues answers with serve(), runs
 * attempt() and reads the outcome from the shared state, the captured log and the cache file.
 * Passing that outcome to schedule_after() sets the next deadline, which wait_for_deadline()
 * sleeps towards on a fake clock. The plain tests at the end cover message texts, header parsing
 * and the cache write by themselves.
 */
#include "phishing_fixtures.hpp"
#include "phishing_log_capture.hpp"
#include "security/phishing/refresh.hpp"
#include "support/fake_app.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

using namespace phishing_fixtures;
namespace fs = std::filesystem;
namespace rf = qarn_wallet_lib::security::phishing::refresh;
using qarn_wallet_lib::log::Level;
using namespace std::chrono_literals;

// The .test ending is reserved for testing. These addresses only serve as keys into the script and
// as text in messages.
const std::string PRIMARY = "https://primary.test/phishing/v1/list.bin";
const std::string FALLBACK = "https://fallback.test/phishing/v1/list.bin";

/// Mirrors that answer from a script, per URL, and record what they were asked.
struct Mirrors {
    std::map<std::string, std::deque<rf::FetchOutcome>> script;
    // Each request's URL with the tag sent along, or nullopt if none was sent, in the order asked.
    std::vector<std::pair<std::string, std::optional<std::string>>> asked;
};

// Holds a reference because the task owns its client while the test goes on filling the script and
// reading the record. The Mirrors object must outlive the task.
class ScriptedFetcher final : public rf::ListFetcher {
public:
    explicit ScriptedFetcher(Mirrors& m) : m_m(m) {}
    rf::FetchOutcome fetch(const std::string& url, const std::optional<std::string>& etag) override {
        m_m.asked.emplace_back(url, etag);
        // Asking for a URL without a script creates an empty queue, so an unplanned request comes
        // back as an ordinary failure that shows up in the last error.
        auto& q = m_m.script[url];
        if (q.empty()) return rf::Failed{"no scripted answer"};
        rf::FetchOutcome out = std::move(q.front());
        q.pop_front();
        return out;
    }

private:
    Mirrors& m_m;
};

// Makes a correctly signed list with a chosen version and number of blocked hosts, the two things
// a refresh weighs against the list in force. A count of 2 blocks h0.example and h1.example.
Bytes list_with(std::uint64_t version, std::size_t blocked, const TestKey& key = TEST_KEY_A()) {
    std::vector<std::string> hosts;
    for (std::size_t i = 0; i < blocked; ++i) hosts.push_back(fmt::format("h{}.example", i));
    return signed_list(
        payload(version, nlohmann::json::array({{{"name", "qarn"}, {"tolerance", 0}, {"blocklist", hosts}}})), key);
}

// The order of the members matters. The state, the cache path and the time come from the app, and
// the built-in list from that time, so each has to follow what it reads. Members are destroyed in
// reverse, so the task goes before the mirrors, the log and the app it works with.
struct PhishingRefreshTaskTest : ::testing::Test {
    qarn_test::FakeApp app;
    ph::PhishingState& state = app.states().manage<ph::PhishingState>();
    LogCapture log;
    Mirrors mirrors;
    fs::path cache = *app.local_data_dir() / "phishing" / "list.bin";
    std::uint64_t now = ph::unix_now_secs(app.clock());
    // Versions are Unix times: this list was generated 1,000 seconds ago and blocks 100 hosts, the
    // figures the refusal tests count from.
    Bytes builtin = list_with(now - 1000, 100);
    // Returned wherever the task asks for a random number, so a test chooses where in the random
    // range a delay falls.
    double u = 0.0;
    std::vector<std::chrono::nanoseconds> slept;
    int hook_calls = 0;
    std::unique_ptr<rf::RefreshTask> task;

    void SetUp() override { make_task(); }

    // Kept apart from SetUp so that a test can change the built-in list first and then make the
    // task anew.
    void make_task() {
        rf::RefreshDeps d;
        d.keys = test_pins();
        d.builtin_file = builtin;
        d.mirrors = {PRIMARY, FALLBACK};
        d.make_client = [this](std::string&) { return std::make_unique<ScriptedFetcher>(mirrors); };
        d.uniform = [this] { return u; };
        // Sleeping only records the length and moves the fake clock on, so the task sees its
        // deadline arrive at once in real time.
        d.sleep = [this](std::chrono::nanoseconds ns) {
            slept.push_back(ns);
            app.fake_clock.advance(ns);
        };
        task = std::make_unique<rf::RefreshTask>(
            app, cache, [this](auto&) { ++hook_calls; }, std::move(d));
    }
    void start() {
        task->start_up_load();
        ASSERT_TRUE(task->build_client());
    }
    void serve(const std::string& url, rf::FetchOutcome out) { mirrors.script[url].push_back(std::move(out)); }
    std::chrono::nanoseconds until_deadline() const { return task->mono_deadline() - app.fake_clock.mono_now(); }
    std::uint64_t version_in_force() const { return ph::list_in_force(state)->version; }
    std::optional<std::string> last_error() const { return state.refresh_status().last_error; }
};

// The first refresh falls between 30 and 90 seconds after the start, checked at both ends of the
// random range.
TEST_F(PhishingRefreshTaskTest, ScheduleFollowsOutcomesAndFailureCount) {
    start();
    for (double x : {0.0, 0.999999}) {
        u = x;
        task->schedule_first();
        EXPECT_GE(until_deadline(), 30s);
        EXPECT_LT(until_deadline(), 90s);
    }
    // The middle of the range gives the plain delays, so the steps below can be compared exactly.
    u = 0.5;
    // Failures in a row wait 900, 3,600 and then 21,600 seconds, and stay there. An unchanged list
    // counts as success: the failure after it starts again at 900.
    const std::pair<rf::AttemptResult, std::chrono::seconds> steps[] = {
        {rf::AttemptResult::Updated, 21'600s}, {rf::AttemptResult::Failed, 900s},
        {rf::AttemptResult::Failed, 3'600s},   {rf::AttemptResult::Failed, 21'600s},
        {rf::AttemptResult::Failed, 21'600s},  {rf::AttemptResult::Unchanged, 21'600s},
        {rf::AttemptResult::Failed, 900s},
    };
    for (const auto& [result, delay] : steps) {
        task->schedule_after(result);
        EXPECT_EQ(until_deadline(), delay);
        // The deadline is kept on both clocks, and both have to name the same moment when it is
        // set.
        EXPECT_EQ(task->wall_deadline(), ph::unix_now_secs(app.clock()) + static_cast<std::uint64_t>(delay.count()));
    }
    // Of the seven outcomes only the single Updated one runs the hook.
    EXPECT_EQ(hook_calls, 1);
    u = 0.0;
    task->schedule_after(rf::AttemptResult::Unchanged);
    // At the low end of the range the regular 21,600 seconds shrink by 1,800.
    EXPECT_EQ(until_deadline(), 19'800s);
}

TEST_F(PhishingRefreshTaskTest, WaitUsesWhicheverClockReachesTheDeadlineFirst) {
    start();
    task->schedule_after(rf::AttemptResult::Failed);  // 900 s
    task->wait_for_deadline();
    // The wait is cut into slices of at most 300 seconds, because a jump of the wall clock can
    // only be noticed between two sleeps.
    EXPECT_EQ(slept, (std::vector<std::chrono::nanoseconds>{300s, 300s, 300s}));

    // The wall clock jumps past the deadline during the wait: noticed after the current slice.
    slept.clear();
    task->schedule_after(rf::AttemptResult::Unchanged);  // 19,800 s at u = 0
    // The jump of 20,000 seconds is larger than the 19,800 left, so the wall deadline has already
    // passed and no slice is slept.
    app.fake_clock.set_wall(app.clock().wall_now() + 20'000s);
    task->wait_for_deadline();
    EXPECT_TRUE(slept.empty());

    // The wall clock moves back a day: the monotonic deadline still holds.
    slept.clear();
    task->schedule_after(rf::AttemptResult::Failed);  // 900 s
    // By the wall clock alone the wait would now last a day and 15 minutes.
    app.fake_clock.set_wall(app.clock().wall_now() - 86'400s);
    task->wait_for_deadline();
    std::chrono::nanoseconds total{0};
    for (auto s : slept) total += s;
    EXPECT_EQ(total, 900s);
}

TEST_F(PhishingRefreshTaskTest, NotModifiedEndsTheAttemptQuietly) {
    start();
    // Seeds a tag and an old failure, so the checks below show that the tag is really sent and the
    // error really cleared, not just absent from the start.
    state.store_etag("\"t1\"");
    state.record_attempt(1, std::string("old failure"));
    serve(PRIMARY, rf::NotModified{now + 50});
    log.clear();
    EXPECT_EQ(task->attempt(), rf::AttemptResult::Unchanged);
    // "Not modified" settles the attempt, so the fallback is not asked.
    ASSERT_EQ(mirrors.asked.size(), 1u);
    EXPECT_EQ(mirrors.asked[0].second, "\"t1\"");
    EXPECT_EQ(last_error(), std::nullopt);
    EXPECT_EQ(state.refresh_status().server_date, now + 50);
    EXPECT_EQ(state.refresh_status().last_attempt_at, now);
    EXPECT_TRUE(log.lines().empty());
}

// Only when both mirrors fail does the attempt fail. The error then names each mirror with its
// reason, in the order asked, and the log repeats the same text in one warning.
TEST_F(PhishingRefreshTaskTest, FailuresOfBothMirrorsJoinInLastError) {
    start();
    serve(PRIMARY, rf::Failed{"HTTP 404"});
    serve(FALLBACK, rf::Failed{"Operation timed out after 60000 milliseconds with 0 bytes received"});
    EXPECT_EQ(task->attempt(), rf::AttemptResult::Failed);
    const std::string expect =
        PRIMARY + ": HTTP 404; " + FALLBACK + ": Operation timed out after 60000 milliseconds with 0 bytes received";
    EXPECT_EQ(last_error(), expect);
    EXPECT_EQ(log.at(Level::Warn),
              std::vector<std::string>{"[phishing] refresh failed, the list in force stays: " + expect});
    EXPECT_EQ(version_in_force(), now - 1000);
}

TEST_F(PhishingRefreshTaskTest, UnverifiableFromPrimaryThenGoodFromFallback) {
    start();
    Bytes bad = list_with(now - 10, 100);
    // Flipping one bit after signing, inside the 80-byte header, breaks the signature while the
    // length stays right.
    bad[20] ^= 1;
    serve(PRIMARY, rf::Fetched{bad, "\"p\"", std::nullopt});
    // Signed with the second test key, so this also shows that a list need not come from the key
    // that signed the built-in one.
    const Bytes good = list_with(now - 5, 100, TEST_KEY_B());
    serve(FALLBACK, rf::Fetched{good, "\"f\"", now});
    EXPECT_EQ(task->attempt(), rf::AttemptResult::Updated);
    EXPECT_EQ(version_in_force(), now - 5);
    EXPECT_EQ(ph::list_in_force(state)->origin, ph::ListOrigin::Remote);
    EXPECT_EQ(state.loader_status(), ph::LoaderStatus::Published);
    // The tag belongs to the list that was accepted. Keeping the refused file's tag could make a
    // mirror answer "not modified" about a list that never came into force.
    EXPECT_EQ(state.refresh_status().etag, "\"f\"");
    EXPECT_EQ(last_error(), std::nullopt);
    EXPECT_TRUE(log.has("[phishing] the list from " + PRIMARY + " does not open: bad signature"));
    EXPECT_TRUE(
        log.has(fmt::format("[phishing] list v{} ({}) in force from {}", now - 5, iso_time(now - 5), FALLBACK)));
    std::ifstream in(cache, std::ios::binary);
    // The cache holds the fetched bytes unchanged, signature included, so the file can be verified
    // again when it is loaded.
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), good);
    task->schedule_after(rf::AttemptResult::Updated);
    EXPECT_EQ(hook_calls, 1);
}

TEST_F(PhishingRefreshTaskTest, OnlyUnverifiableListsArrived) {
    start();
    // Two bytes cannot even hold the header. Such a file does not end the attempt: the fallback is
    // still asked, and the error gives the reason for the bad file first, then the fallback's
    // failure.
    serve(PRIMARY, rf::Fetched{Bytes{1, 2}, std::nullopt, std::nullopt});
    serve(FALLBACK, rf::Failed{"HTTP 503"});
    EXPECT_EQ(task->attempt(), rf::AttemptResult::Failed);
    EXPECT_EQ(last_error(), "shorter than the 80-byte header; " + FALLBACK + ": HTTP 503");
    EXPECT_TRUE(log.has("[phishing] fetched list rejected, the list in force stays: shorter than the 80-byte header"));
}

TEST_F(PhishingRefreshTaskTest, SameVersionOnlyStoresTheTag) {
    start();
    state.record_attempt(1, std::string("x"));
    // Serves the very file already in force. Nothing is published or cached, but the tag is kept
    // so that the next request can be answered with "not modified".
    serve(PRIMARY, rf::Fetched{builtin, "\"same\"", std::nullopt});
    EXPECT_EQ(task->attempt(), rf::AttemptResult::Unchanged);
    EXPECT_EQ(state.refresh_status().etag, "\"same\"");
    EXPECT_EQ(last_error(), std::nullopt);
    EXPECT_EQ(ph::list_in_force(state)->origin, ph::ListOrigin::Bundled);
    EXPECT_FALSE(fs::exists(cache));
}

// A list that verifies but fails a check against the clock or the list in force ends the attempt
// at the first mirror, unlike a file that does not verify. The accepted case has to come last,
// because it replaces the list the others are measured against.
TEST_F(PhishingRefreshTaskTest, RefusalsEndTheAttempt) {
    start();
    // The limits are tried one step beyond: 86,401 is 24 hours and one second, and 49 is one short
    // of half of 100. With the server's date a day ahead the limit moves to 172,800 seconds, so
    // 172,801 is refused and 86,401 now passes.
    struct Case {
        std::int64_t ahead;                 // version - attempt time
        std::size_t blocked;                // against 100 in force
        std::optional<std::uint64_t> date;  // server Date
        std::optional<std::string> error;   // none: accepted
    } cases[] = {
        {86'401, 100, std::nullopt, fmt::format("generated at {}, more than 24 h after {}", now + 86'401, now)},
        {-2000, 100, std::nullopt,
         fmt::format("version {} is not above the list in force (v{})", now - 2000, now - 1000)},
        {10, 49, std::nullopt, "49 blocked entries, less than half of the 100 in force"},
        {172'801, 100, now + 86'400,
         fmt::format("generated at {}, more than 24 h after {}", now + 172'801, now + 86'400)},
        {86'401, 100, now + 86'400, std::nullopt},  // the server's Date moves the clock up to 24 h
    };
    for (const Case& c : cases) {
        mirrors.asked.clear();
        if (c.date) state.note_server_date(c.date);
        // The offset can be negative, so the sum is done in signed numbers before going back to
        // the unsigned version.
        const std::uint64_t version = static_cast<std::uint64_t>(static_cast<std::int64_t>(now) + c.ahead);
        serve(PRIMARY, rf::Fetched{list_with(version, c.blocked), std::nullopt, std::nullopt});
        // The fallback always offers the full 100 entries. In the shrunken case its list would
        // have been accepted, which shows that the refusal really stopped the attempt.
        serve(FALLBACK, rf::Fetched{list_with(version, 100), std::nullopt, std::nullopt});
        const auto result = task->attempt();
        // Clears the fallback answer that was not used, so it cannot be served in the next case.
        mirrors.script.clear();
        if (c.error) {
            EXPECT_EQ(result, rf::AttemptResult::Failed);
            EXPECT_EQ(last_error(), c.error);
            EXPECT_EQ(mirrors.asked.size(), 1u);  // the fallback is not asked
            EXPECT_TRUE(log.has("[phishing] fetched list rejected, the list in force stays: " + *c.error));
        } else {
            EXPECT_EQ(result, rf::AttemptResult::Updated);
            EXPECT_EQ(version_in_force(), version);
        }
    }
}

TEST_F(PhishingRefreshTaskTest, HalfTheBlockedEntriesIsEnough) {
    start();
    // Exactly half still passes; together with the refused 49 this fixes the boundary.
    serve(PRIMARY, rf::Fetched{list_with(now, 50), std::nullopt, std::nullopt});
    EXPECT_EQ(task->attempt(), rf::AttemptResult::Updated);
}

TEST_F(PhishingRefreshTaskTest, WithoutAListAnyVerifiedDownloadIsAccepted) {
    // Damages a byte past the header, so the built-in list no longer verifies, and the task has to
    // be made again to work with it.
    builtin[90] ^= 1;
    make_task();
    start();
    EXPECT_EQ(state.loader_status(), ph::LoaderStatus::NoList);
    // A version from January 1970 with a single entry would fail against the usual list. With none
    // in force there is nothing to be older or smaller than.
    serve(PRIMARY, rf::Fetched{list_with(1'000'000, 1), std::nullopt, std::nullopt});
    EXPECT_EQ(task->attempt(), rf::AttemptResult::Updated);
    EXPECT_EQ(state.loader_status(), ph::LoaderStatus::Published);
    EXPECT_EQ(version_in_force(), 1'000'000u);
}

TEST_F(PhishingRefreshTaskTest, AnUncachableListStaysInForce) {
    fs::create_directories(cache.parent_path().parent_path());
    // A plain file takes the place of the cache folder, so the folder cannot be created and the
    // write must fail. Protection does not depend on the disk: the list is in force and the hook
    // still runs.
    std::ofstream(cache.parent_path()) << "a file where the folder should be";
    start();
    serve(PRIMARY, rf::Fetched{list_with(now, 100), std::nullopt, std::nullopt});
    const auto result = task->attempt();
    EXPECT_EQ(result, rf::AttemptResult::Updated);
    EXPECT_EQ(version_in_force(), now);
    EXPECT_TRUE(log.has(fmt::format("[phishing] list v{} is in force but was not cached: ", now)));
    task->schedule_after(result);
    EXPECT_EQ(hook_calls, 1);
}

TEST_F(PhishingRefreshTaskTest, NoClientEndsTheTask) {
    // Mirrors, random source and sleep are left unset, since the run has to end before it needs
    // them. The built-in list is loaded all the same.
    rf::RefreshDeps d;
    d.keys = test_pins();
    d.builtin_file = builtin;
    d.make_client = [](std::string& error) -> std::unique_ptr<rf::ListFetcher> {
        error = "no TLS backend";
        return nullptr;
    };
    rf::RefreshTask t(app, cache, {}, std::move(d));
    t.run();  // returns
    EXPECT_EQ(state.loader_status(), ph::LoaderStatus::Published);
    EXPECT_TRUE(log.has("[phishing] no HTTP client, the list will not refresh: no TLS backend"));
}

// Each reason's text, as the refresh status and the log lines show it.
TEST(PhishingRefreshTest, RefusalTexts) {
    using E = rf::RefreshError;
    // The pairs of numbers are easy to swap. NotNewer and Shrunk take the value in force first and
    // the offered one second, while TooNew takes the list's time first and the clock's second.
    const std::pair<E, std::string> cases[] = {
        {E{E::InvalidList{{qarn_wallet_lib::security::phishing::PhishingListError::Kind::BadSignature}}},
         "bad signature"},
        {E{E::Unverifiable{"out of memory"}}, "the list could not be verified: out of memory"},
        {E{E::NotNewer{7, 5}}, "version 5 is not above the list in force (v7)"},
        {E{E::TooNew{90'000, 1'000}}, "generated at 90000, more than 24 h after 1000"},
        {E{E::Shrunk{100, 49}}, "49 blocked entries, less than half of the 100 in force"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.text(), text);
}

TEST(PhishingRefreshTest, HttpDates) {
    // Only the fixed-width form with a four-digit year and GMT is read; the two older HTTP forms
    // give nullopt. Days and hours must exist, so 30 February and 24:00 are refused, and a time
    // before 1970 has no unsigned value.
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Mon, 06 Nov 1994 08:49:37 GMT", 784111777},  // the weekday is not compared
        {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},
        {"Sun Nov  6 08:49:37 1994", std::nullopt},
        {"Thu, 30 Feb 2023 00:00:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        {"Sun,  06 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Wed, 31 Dec 1969 23:59:59 GMT", std::nullopt},
        {"Thu, 29 Feb 2024 12:00:00 GMT", 1709208000},
    };
    for (const auto& [text, expect] : cases) EXPECT_EQ(rf::parse_http_date(text), expect) << text;
    EXPECT_EQ(rf::printable_header("\"abc\"\t1"), "\"abc\"\t1");
    // One control character refuses the whole value; it is not stripped out. A tab and quotes are
    // allowed.
    EXPECT_EQ(rf::printable_header("a\x01"), std::nullopt);
}

TEST(PhishingRefreshTest, CacheWriteIsAtomicAndFollowsNoPlantedLink) {
    qarn_test::FakeApp app;
    const fs::path dir = app.root() / "phishing";
    const fs::path cache = dir / "list.bin";
    EXPECT_EQ(rf::write_list_cache(cache, Bytes{1, 2, 3}), std::nullopt);
    const fs::path victim = app.root() / "victim";
    std::ofstream(victim) << "keep";
    // Puts a link at the temporary name the writer uses, which contains the process id. A writer
    // that followed it would overwrite the other file.
    fs::create_symlink(victim, dir / fmt::format(".list.bin.{}.tmp", ::getpid()));
    EXPECT_NE(rf::write_list_cache(cache, Bytes{4, 5}), std::nullopt);
    std::ifstream v(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(v), {}), "keep");
    std::ifstream c(cache, std::ios::binary);
    // The failed write left the earlier list whole, because new bytes only replace the cache once
    // they are completely written.
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(c), {}), (Bytes{1, 2, 3}));
    // symlink_status looks at the link itself. A plain exists() would follow it and report on the
    // target instead.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / fmt::format(".list.bin.{}.tmp", ::getpid()))));
    EXPECT_EQ(rf::write_list_cache("list.bin", Bytes{1}), "the cache path has no directory");
}

}  // namespace
