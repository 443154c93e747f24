#include "commands/phishing.hpp"
#include "phishing_fixtures.hpp"
#include "phishing_log_capture.hpp"
#include "security/phishing/builtin.hpp"
#include "security/phishing/loader.hpp"
#include "security/phishing/state.hpp"
#include "support/await_reply.hpp"
#include "support/command_harness.hpp"
#include "support/fake_app.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace phishing_fixtures;
namespace fs = std::filesystem;
using qarn_wallet_lib::log::Level;
namespace cmd = qarn_wallet_lib::commands::phishing;

nlohmann::json qarn_config(std::size_t blocked = 1) {
    nlohmann::json c = {{"name", "qarn"}, {"tolerance", 1}, {"allowlist", {"good.example"}}};
    std::vector<std::string> hosts{"evil.example"};
    for (std::size_t i = 1; i < blocked; ++i) hosts.push_back(fmt::format("h{}.example", i));
    c["blocklist"] = hosts;
    return c;
}

Bytes list_file(std::uint64_t version, const TestKey& key = TEST_KEY_A()) {
    return signed_list(payload(version, nlohmann::json::array({qarn_config()})), key);
}

void write_bytes(const fs::path& p, const Bytes& b) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

struct PhishingLoaderTest : ::testing::Test {
    qarn_test::FakeApp app;
    fs::path cache = *app.local_data_dir() / "phishing" / "list.bin";
    LogCapture log;
    std::vector<ph::PinnedKey> pins = test_pins();
    Bytes builtin = list_file(V0);
    std::uint64_t now = V0 + 1000;

    std::optional<ph::PhishingList> load() { return ph::load_phishing_list(cache, pins, builtin, now); }
};

TEST_F(PhishingLoaderTest, NoCacheMeansTheBuiltInCopySilently) {
    const auto list = load();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->origin, ph::ListOrigin::Bundled);
    EXPECT_TRUE(log.at(Level::Warn).empty());
}

TEST_F(PhishingLoaderTest, OnlyRegularFilesAreRead) {
    fs::create_directories(cache.parent_path());
    const fs::path target = cache.parent_path() / "real.bin";
    write_bytes(target, list_file(V0 + 10));

    fs::create_directory(cache);  // a directory
    EXPECT_EQ(load()->origin, ph::ListOrigin::Bundled);
    fs::remove(cache);
    fs::create_symlink(target, cache);  // a link to a valid, newer list
    EXPECT_EQ(load()->origin, ph::ListOrigin::Bundled);
    fs::remove(cache);
    ASSERT_EQ(::mkfifo(cache.c_str(), 0600), 0);  // a FIFO with no writer: must not block
    EXPECT_EQ(load()->origin, ph::ListOrigin::Bundled);
    EXPECT_EQ(log.at(Level::Warn),
              std::vector<std::string>(3, "[phishing] the cached list is ignored: not a regular file"));
}

TEST_F(PhishingLoaderTest, CacheSizeLimit) {
    Bytes max(ph::LIST_MAX_FILE, 0);
    std::copy(ph::LIST_MAGIC, ph::LIST_MAGIC + 8, max.begin());
    max[8] = static_cast<std::uint8_t>(TEST_KEY_A().id), max[9] = static_cast<std::uint8_t>(TEST_KEY_A().id >> 8);
    write_bytes(cache, max);
    (void)load();
    write_bytes(cache, Bytes(ph::LIST_MAX_FILE + 1, 0));
    (void)load();
    EXPECT_EQ(log.at(Level::Warn),
              (std::vector<std::string>{"[phishing] the cached list is ignored: bad signature",
                                        "[phishing] the cached list is ignored: over 8388688 bytes"}));
}

TEST_F(PhishingLoaderTest, NewerVerifiedCacheWins) {
    struct Case {
        Bytes file;
        ph::ListOrigin origin;
        std::uint64_t version;
        std::vector<std::string> warnings;
    } cases[] = {
        {list_file(V0), ph::ListOrigin::Bundled, V0, {}},
        {list_file(V0 + 1), ph::ListOrigin::Cache, V0 + 1, {}},
        {list_file(V0 - 1), ph::ListOrigin::Bundled, V0, {}},
        {list_file(V0 + 5, TEST_KEY_B()), ph::ListOrigin::Cache, V0 + 5, {}},
        {list_file(now + 172'800), ph::ListOrigin::Cache, now + 172'800, {}},
        {list_file(now + 172'801),
         ph::ListOrigin::Bundled,
         V0,
         {fmt::format("[phishing] the cached list is ignored: v{} is more than 48 h ahead of the clock",
                      now + 172'801)}},
    };
    for (const Case& c : cases) {
        log.clear();
        write_bytes(cache, c.file);
        const auto list = load();
        ASSERT_TRUE(list);
        EXPECT_EQ(list->origin, c.origin);
        EXPECT_EQ(list->version, c.version);
        EXPECT_EQ(log.at(Level::Warn), c.warnings);
    }
}

TEST_F(PhishingLoaderTest, DamagedCopies) {
    write_bytes(cache, list_file(V0 - 100));
    builtin[100] ^= 1;
    const auto list = load();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->origin, ph::ListOrigin::Cache);
    EXPECT_EQ(log.at(Level::Error),
              std::vector<std::string>{"[phishing] the bundled list does not verify: bad signature"});

    write_bytes(cache, Bytes{1, 2, 3});
    ASSERT_FALSE(load());
    EXPECT_TRUE(log.has("[phishing] the cached list is ignored: shorter than the 80-byte header"));

    auto& state = app.states().manage<ph::PhishingState>();
    ph::handle_start_up_load(state, {load(), std::nullopt});
    EXPECT_EQ(state.loader_status(), ph::LoaderStatus::NoList);
    EXPECT_TRUE(log.has("[phishing] no list verifies: the dApp browser is disabled until a refresh succeeds"));
    // Waiters answer at once instead of after 10 s.
    EXPECT_EQ(
        qarn_test::await_reply([&](auto r) { cmd::phishing_check(app, "https://evil.example/", r); }).value().dump(),
        R"({"verdict":"not_checked","reason":"list_unavailable"})");
}

TEST(PhishingBuiltinTest, TheBuiltInListVerifiesAgainstTheFirstPinnedKey) {
    const auto& pins = ph::build_pinned_keys();
    ASSERT_EQ(pins.size(), 2u);
    EXPECT_NE(pins[0].key_id, pins[1].key_id);
    const auto r = ph::verify_phishing_list(ph::builtin_list_file(), std::span(pins).first(1));
    ASSERT_TRUE(std::holds_alternative<ph::Payload>(r)) << std::get<ph::PhishingListError>(r).text();
    const ph::PhishingList list = ph::build_phishing_list(std::get<ph::Payload>(r), ph::ListOrigin::Bundled);
    ASSERT_FALSE(list.configs.empty());
    EXPECT_EQ(list.configs.back().source, ph::ListSource::Qarn);
    EXPECT_EQ(ph::list_mirrors().size(), 2u);
}

// ---- state and commands ----

struct PhishingStateTest : ::testing::Test {
    qarn_test::FakeApp app;
    ph::PhishingState& state = app.states().manage<ph::PhishingState>();
    LogCapture log;
    std::uint64_t wall = ph::unix_now_secs(app.clock());

    void publish(std::uint64_t version, ph::ListOrigin origin = ph::ListOrigin::Bundled) {
        auto r = ph::parse_list_payload(gzip_free(version));
        ph::handle_start_up_load(state, {ph::build_phishing_list(std::get<ph::Payload>(r), origin), std::nullopt});
    }
    static Bytes gzip_free(std::uint64_t version) {
        return to_bytes(payload(version, nlohmann::json::array({qarn_config()})));
    }
    nlohmann::ordered_json check(const std::string& url) {
        return qarn_test::await_reply([&](auto r) { cmd::phishing_check(app, url, r); }).value();
    }
    nlohmann::ordered_json status() {
        return qarn_test::await_reply([&](auto r) { cmd::phishing_status(app, r); }).value();
    }
};

TEST_F(PhishingStateTest, CheckWaitsForTheLoader) {
    std::thread t([&] {
        const auto v = check("https://evil.example/");
        EXPECT_EQ(v["verdict"], "blocked");
        EXPECT_EQ(v["listVersion"], wall);
    });
    publish(wall);
    t.join();
}

// Checks waiting for the loader are continuations: with four times as many of them
// as there are workers, another command still answers before the loader reports.
TEST_F(PhishingStateTest, WaitingChecksHoldNoWorker) {
    using qarn_test::Json;
    qarn_test::CommandHarness harness(app);
    const std::size_t n = 4 * app.runtime().worker_count();
    std::vector<std::future<std::string>> waiting;
    for (std::size_t i = 0; i < n; ++i) {
        const Json call = i % 2 ? Json{{"cmd", "phishing_check"}, {"args", {{"url", "https://evil.example/"}}}}
                                : Json{{"cmd", "phishing_status"}, {"args", Json::object()}};
        waiting.push_back(harness.send_raw(std::to_string(1000 + i) + ":" + call.dump()));
    }
    const auto other = harness.call("vault_status");
    EXPECT_NE(other.value, Json("no answer"));
    for (auto& w : waiting) EXPECT_EQ(w.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    publish(wall);
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(waiting[i].wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const Json r = Json::parse(waiting[i].get());
        ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
        if (i % 2)
            EXPECT_EQ(r["v"]["verdict"], "blocked");
        else
            EXPECT_EQ(r["v"]["source"], "bundled");
    }
    EXPECT_TRUE(log.at(Level::Warn).empty());
}

TEST_F(PhishingStateTest, LoaderSlowerThanTenSecondsAnswersUnavailable) {
    std::optional<nlohmann::ordered_json> answer;
    std::atomic<bool> done{false};
    std::thread t([&] {
        answer = check("https://evil.example/");
        done = true;
    });
    // The waiter fixes its deadline when it starts: move the clock on until it gives up.
    EXPECT_TRUE(qarn_test::wait_until([&] {
        app.fake_clock.advance(std::chrono::seconds(1));
        return done.load();
    }));
    t.join();
    EXPECT_EQ(answer->dump(), R"({"verdict":"not_checked","reason":"list_unavailable"})");
    EXPECT_EQ(
        log.at(Level::Warn),
        std::vector<std::string>{"[phishing] the list loader has not reported within 10s: answered as unavailable"});
}

TEST_F(PhishingStateTest, ChecksWithAList) {
    publish(wall);
    EXPECT_EQ(check("not a url").dump(), R"({"verdict":"not_checked","reason":"invalid_url"})");
    EXPECT_EQ(check("ftp://evil.example/").dump(), R"({"verdict":"not_checked","reason":"not an http(s) URL"})");
    EXPECT_EQ(check("http://good.example/x").dump(), fmt::format(R"({{"verdict":"allowed","listVersion":{}}})", wall));
    EXPECT_EQ(
        check("https://a.evil.example/").dump(),
        fmt::format(
            R"({{"verdict":"blocked","host":"a.evil.example","kind":"blocklist","matched":"evil.example","source":"qarn","listVersion":{}}})",
            wall));
}

TEST_F(PhishingStateTest, WithoutAListEveryCheckIsUnavailableButJudgeUrlKeepsTheSchemeRule) {
    state.set_no_list();
    EXPECT_EQ(check("ftp://x/").dump(), R"({"verdict":"not_checked","reason":"list_unavailable"})");
    EXPECT_EQ(ph::judge_url(state, *qarn_wallet_lib::net::url::parse("ftp://x/")).reason, "not an http(s) URL");
    EXPECT_EQ(ph::judge_url(state, *qarn_wallet_lib::net::url::parse("https://x/")).reason, "list_unavailable");
    EXPECT_TRUE(std::holds_alternative<ph::ListUnavailable>(
        ph::match_or_unavailable(state, *qarn_wallet_lib::net::url::parse("http://x/"))));

    state.record_attempt(wall - 5, std::string("p: HTTP 404"));
    EXPECT_EQ(
        status().dump(),
        fmt::format(
            R"({{"source":"none","version":null,"generatedAt":null,"stale":false,"ageDays":null,"lastAttemptAt":{},"lastError":"p: HTTP 404","droppedEntries":0}})",
            wall - 5));
}

TEST_F(PhishingStateTest, StatusAge) {
    struct Case {
        std::int64_t age;  // wall clock minus version
        bool stale;
        std::uint64_t days;
    } cases[] = {{-500, false, 0}, {86'399, false, 0}, {604'800, false, 7}, {604'801, true, 7}};
    for (const Case& c : cases) {
        qarn_test::FakeApp a;
        auto& s = a.states().manage<ph::PhishingState>();
        const std::uint64_t version = static_cast<std::uint64_t>(static_cast<std::int64_t>(wall) - c.age);
        auto r = ph::parse_list_payload(gzip_free(version));
        ph::handle_start_up_load(s, {ph::build_phishing_list(std::get<ph::Payload>(r), ph::ListOrigin::Cache), {}});
        const auto j = qarn_test::await_reply([&](auto r) { cmd::phishing_status(a, r); }).value();
        EXPECT_EQ(j["source"], "cache");
        EXPECT_EQ(j["version"], version);
        EXPECT_EQ(j["stale"], c.stale) << c.age;
        EXPECT_EQ(j["ageDays"], c.days) << c.age;
        EXPECT_EQ(j["lastAttemptAt"], nullptr);
    }
    // A server date later than the local clock makes the list look older.
    publish(wall - 86'399);
    state.note_server_date(wall + 1);
    EXPECT_EQ(status()["ageDays"], 1);
    state.note_server_date(wall - 10'000);  // only ever grows
    EXPECT_EQ(status()["ageDays"], 1);
}

TEST_F(PhishingStateTest, InstallKeepsTheNewerList) {
    publish(wall);
    auto with_version = [](std::uint64_t v) {
        auto l = std::make_shared<ph::PhishingList>();
        l->version = v;
        return l;
    };
    EXPECT_EQ(state.install_if_newer(with_version(wall)), wall);
    EXPECT_EQ(state.install_if_newer(with_version(wall + 1)), std::nullopt);
    EXPECT_EQ(ph::list_in_force(state)->version, wall + 1);
    state.set_no_list();  // only from Pending
    EXPECT_EQ(state.loader_status(), ph::LoaderStatus::Published);
}

}  // namespace
