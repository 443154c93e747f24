// Start-up pieces that run without a display: the environment scrub, the start
// link and the setup step.
#include "lib.hpp"
#include "platform/log.hpp"
#include "support/fake_app.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sys/stat.h>

namespace {

using namespace qarn_wallet_lib;

// Backs `fake_env`, which has no captures; each case replaces the whole map before the call.
std::map<std::string, std::string> g_env;
const char* fake_env(const char* name) {
    auto it = g_env.find(name);
    // Null means unset, while a variable set to nothing gives a pointer to an empty string. The
    // scrub list counts the second but not the first.
    return it == g_env.end() ? nullptr : it->second.c_str();
}

TEST(LibTest, ScrubListKeepsTableOrderAndCountsEmptyValues) {
    struct Case {
        std::map<std::string, std::string> env;
        std::vector<std::string> expected;
    };
    // In the second case the map itself sorts GTK_DEBUG first, yet WEBKIT_INSPECTOR_SERVER is
    // expected first, so the order cannot come from the environment. HOME shows that unrelated
    // variables are left out.
    const Case cases[] = {
        {{}, {}},
        {{{"GTK_DEBUG", "all"}, {"WEBKIT_INSPECTOR_SERVER", "127.0.0.1:1"}}, {"WEBKIT_INSPECTOR_SERVER", "GTK_DEBUG"}},
        {{{"WEBVIEW2_USER_DATA_FOLDER", ""}}, {"WEBVIEW2_USER_DATA_FOLDER"}},
        {{{"QARN_WEBVIEW_AUTOMATION", "1"}, {"HOME", "/h"}}, {"QARN_WEBVIEW_AUTOMATION"}},
    };
    for (const auto& c : cases) {
        g_env = c.env;
        EXPECT_EQ(present_scrubbed_vars(fake_env), c.expected);
    }
    g_env = {{"WEBKIT_INSPECTOR_SERVER", "x"}, {"GTK_DEBUG", "1"}};
    // The second argument names a variable to leave out of the result even though it is set.
    EXPECT_EQ(present_scrubbed_vars(fake_env, "WEBKIT_INSPECTOR_SERVER"), std::vector<std::string>{"GTK_DEBUG"});
}

TEST(LibTest, RemovedVariablesAreGoneFromTheProcess) {
    ::setenv("WEBKIT_INSPECTOR_SERVER", "127.0.0.1:9", 1);
    ::setenv("WEBVIEW2_USER_DATA_FOLDER", "", 1);
    // Reads the real process environment, so the exact comparison below holds only if no other
    // variable on the scrub list is set when the tests run.
    auto names = present_scrubbed_vars([](const char* n) -> const char* { return std::getenv(n); });
    EXPECT_EQ(names, (std::vector<std::string>{"WEBKIT_INSPECTOR_SERVER", "WEBVIEW2_USER_DATA_FOLDER"}));
    // An empty result means success; a value would carry the error.
    EXPECT_FALSE(remove_env_vars(names).has_value());
    EXPECT_EQ(std::getenv("WEBKIT_INSPECTOR_SERVER"), nullptr);
    EXPECT_EQ(std::getenv("WEBVIEW2_USER_DATA_FOLDER"), nullptr);
}

TEST(LibTest, StartLinkNeedsExactlyOneArgumentOfAConfiguredScheme) {
    const std::vector<std::string> schemes{"wc", "qarn"};
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> link;
    };
    const Case cases[] = {
        {{"prog", "qarn://x"}, "qarn://x"},
        {{"prog", "wc:abc@2?relay-protocol=irn&symKey=00"}, "wc:abc@2?relay-protocol=irn&symKey=00"},
        {{"prog", "QARN://x"}, "QARN://x"},
        {{"prog", "qarn://x", "extra"}, std::nullopt},
        {{"prog"}, std::nullopt},
        {{"prog", "https://example.org"}, std::nullopt},
        {{"prog", "--automation"}, std::nullopt},
        {{"prog", "qarn://a b"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(start_link(c.args, schemes), c.link) << c.args.back();
}

// Records what the setup step asks for instead of doing it, so a test can tell a call that was
// made from one that was not. Returning no value from `create_window` reports success.
class FakeHost final : public SetupHost {
public:
    void start_phishing_refresh(const std::filesystem::path& cache) override { phishing_cache = cache; }
    std::optional<std::string> create_window(const config::WindowConfig& record) override {
        windows.push_back(record.label);
        return std::nullopt;
    }
    std::optional<std::filesystem::path> phishing_cache;
    std::vector<std::string> windows;
};

// Collects log messages for as long as it lives. The sink holds a pointer to this object, so the
// destructor must remove it before `lines` goes away.
struct Captured {
    std::vector<std::pair<log::Level, std::string>> lines;
    Captured() {
        log::set_test_sink([this](log::Level l, std::string_view, std::string_view m) { lines.emplace_back(l, m); });
    }
    ~Captured() { log::set_test_sink({}); }
};

TEST(LibTest, SetupWritesOnlyTheInfoLineAndOpensTheFirstWindow) {
    qarn_test::FakeApp app;
    auto ctx = config::generate_context(assets::embedded_table());
    // A second window record proves that setup opens just the first one.
    ctx.config.windows.push_back(config::WindowConfig{});
    ctx.config.windows.back().label = "second";
    FakeHost host;
    Captured cap;
    // The data folder is process-wide and set once, so this holds only while no earlier test in
    // the same process has run `app_setup`.
    EXPECT_FALSE(data_dir().has_value());
    EXPECT_FALSE(app_setup({}, app, ctx, host).has_value());
    ASSERT_EQ(cap.lines.size(), 1u);
    EXPECT_EQ(cap.lines[0].second, std::string("[app] v") + QARN_VERSION + " log level INFO (QARN_DEBUG=1 for debug)");
    EXPECT_EQ(host.windows, std::vector<std::string>{"main"});
    EXPECT_EQ(host.phishing_cache, *app.local_data_dir() / "phishing" / "list.bin");
    EXPECT_EQ(data_dir(), app.local_data_dir());
    // Set once: a second value changes nothing.
    EXPECT_FALSE(set_data_dir("/elsewhere"));
    EXPECT_EQ(data_dir(), app.local_data_dir());
    struct stat st {};
    ASSERT_EQ(::stat((*app.local_data_dir() / "logs").c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: the log folder is open to its
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(LibTest, SetupReportsRemovedVariablesAndResetOutcome) {
    qarn_test::FakeApp app;
    auto ctx = config::generate_context(assets::embedded_table());
    FakeHost host;
    Captured cap;
    // Holds the names of the removed variables and the outcome of the browser data reset. Setup
    // logs the outcome first, then one warning that joins the names with commas.
    SetupCapture capture{{"WEBKIT_INSPECTOR_SERVER", "WEBVIEW2_USER_DATA_FOLDER"}, std::string("Failed(\"busy\")")};
    EXPECT_FALSE(app_setup(capture, app, ctx, host).has_value());
    ASSERT_EQ(cap.lines.size(), 3u);
    EXPECT_EQ(cap.lines[0].second, "[storage] browser data reset on launch: Failed(\"busy\")");
    EXPECT_EQ(cap.lines[1].second,
              "[security] remote inspector disabled: ignored WEBKIT_INSPECTOR_SERVER, WEBVIEW2_USER_DATA_FOLDER");
    EXPECT_EQ(cap.lines[1].first, log::Level::Warn);
}

TEST(LibTest, SetupWithoutWindowFailsAfterStartingTheRefreshTask) {
    qarn_test::FakeApp app;
    auto ctx = config::generate_context(assets::embedded_table());
    ctx.config.windows.clear();
    FakeHost host;
    auto err = app_setup({{}, std::string("NotRequested")}, app, ctx, host);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(*err, "config.cpp declares no window");
    // The refresh was requested although setup failed, so it must start before the window list is
    // checked.
    EXPECT_TRUE(host.phishing_cache.has_value());
    EXPECT_TRUE(host.windows.empty());
}

TEST(LibTest, DebugLevelOnlyForExactlyOne) {
    const std::pair<const char*, log::Level> cases[] = {
        {"1", log::Level::Debug}, {"true", log::Level::Info}, {"01", log::Level::Info},
        {"", log::Level::Info},   {" 1", log::Level::Info},   {nullptr, log::Level::Info},
    };
    // The null case stands for an unset variable and needs a substitute text, since a null char
    // pointer must not be streamed.
    for (auto [value, level] : cases) EXPECT_EQ(log::level_from_debug_env(value), level) << (value ? value : "unset");
}

}  // namespace
