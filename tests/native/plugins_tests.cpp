// The plugins' rules over a fake desktop.
#include "plugins/plugins.hpp"
#include "plugins/window_state.hpp"

#include "platform/log.hpp"
#include "support/command_harness.hpp"
#include "support/fake_app.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace qarn_wallet_lib;
using plugins::Json;

class FakeDesktop final : public plugins::Desktop {
public:
    void clipboard_read(std::function<void(std::optional<std::string>)> done) override { done(clip); }
    void clipboard_write(const std::string& text) override { clip = text; }
    void clipboard_clear() override { clip = ""; }
    bool notify(const std::string&, const std::string&) override { return true; }
    std::optional<std::string> launch_uri(const std::string& uri) override {
        launched.push_back(uri);
        return std::nullopt;
    }
    void restart() override {}
    std::optional<std::string> clip;
    std::vector<std::string> launched;
};

TEST(PluginsTest, OpenerOpensOnlyHttpsAddressesWithAHost) {
    const std::pair<const char*, bool> cases[] = {
        {"https://example.org", true},
        {"https://example.org/path?q=1#f", true},
        {"HTTPS://Example.ORG/", true},
        {"http://example.org/", false},
        {"mailto:a@example.org", false},
        {"tel:+100", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"https://", false},
        {"not a url", false},
    };
    for (auto [url, ok] : cases) {
        FakeDesktop d;
        auto outcome = plugins::open_url(d, url);
        EXPECT_EQ(outcome.is_ok(), ok) << url;
        EXPECT_EQ(d.launched.size(), ok ? 1u : 0u) << url;
        if (!ok) {
            EXPECT_EQ(outcome.value(), Json(std::string("Not allowed to open url ") + url));
        }
    }
    FakeDesktop d;
    (void)plugins::open_url(d, "HTTPS://Example.ORG");
    EXPECT_EQ(d.launched, std::vector<std::string>{"https://example.org/"});
}

// The registered commands reach the desktop they were registered over, through the bridge.
TEST(PluginsTest, RegisteredCommandsAnswerThroughTheBridge) {
    static FakeDesktop d;  // registered handlers keep it for the process
    plugins::register_plugin_commands(d);
    qarn_test::FakeApp app;
    qarn_test::CommandHarness h(app);
    EXPECT_TRUE(h.call("plugin:clipboard-manager|write_text", {{"text", "copied"}}).ok);
    auto r = h.call("plugin:clipboard-manager|read_text");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.value, Json("copied"));
    r = h.call("plugin:clipboard-manager|write_text", Json::object());
    EXPECT_FALSE(r.ok);
    r = h.call("plugin:opener|open_url", {{"url", "https://example.org/a"}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(d.launched, std::vector<std::string>{"https://example.org/a"});
    r = h.call("plugin:opener|open_url", {{"url", "mailto:a@example.org"}});
    EXPECT_EQ(r.value, Json("Not allowed to open url mailto:a@example.org"));
    EXPECT_EQ(h.call("plugin:os|family").value, Json("unix"));
    EXPECT_EQ(h.call("plugin:notification|request_permission").value, Json("granted"));
    r = h.call("plugin:notification|notify", {{"options", {{"body", "no title"}}}});
    EXPECT_FALSE(r.ok);
}

TEST(PluginsTest, ClickedLinksTakenByTheOpener) {
    for (const char* url : {"https://a.example", "http://a.example", "mailto:x@a.example", "TEL:1"})
        EXPECT_TRUE(plugins::opener_takes_link(url)) << url;
    for (const char* url : {"javascript:void(0)", "file:///x", "app://localhost/x", "about:blank", "relative"})
        EXPECT_FALSE(plugins::opener_takes_link(url)) << url;
}

TEST(PluginsTest, DeepLinkCurrentAndLocale) {
    EXPECT_EQ(plugins::deep_link_current(), Json(nullptr));
    plugins::set_start_link("qarn://x");
    EXPECT_EQ(plugins::deep_link_current(), Json::array({"qarn://x"}));
    plugins::set_start_link(std::nullopt);
    EXPECT_EQ(plugins::bcp47_from_posix_locale("en_US.UTF-8"), "en-US");
    EXPECT_EQ(plugins::bcp47_from_posix_locale("de_DE@euro"), "de-DE");
    EXPECT_EQ(plugins::bcp47_from_posix_locale("C.UTF-8"), std::nullopt);
    EXPECT_EQ(plugins::bcp47_from_posix_locale("POSIX"), std::nullopt);
    EXPECT_EQ(plugins::os_facts().family, "unix");
    EXPECT_FALSE(plugins::os_facts().version.empty());
}

TEST(PluginsTest, PageLogLevels) {
    std::vector<std::pair<log::Level, std::string>> lines;
    log::set_test_sink([&](log::Level l, std::string_view t, std::string_view m) {
        lines.emplace_back(l, std::string(t) + "|" + std::string(m));
    });
    EXPECT_TRUE(plugins::page_log({{"level", 4}, {"message", "[app] careful"}}).is_ok());
    EXPECT_TRUE(plugins::page_log({{"level", 5}, {"message", "boom"}, {"location", "main.tsx"}}).is_ok());
    EXPECT_FALSE(plugins::page_log({{"level", 9}, {"message", "x"}}).is_ok());
    EXPECT_FALSE(plugins::page_log({{"message", "x"}}).is_ok());
    log::set_test_sink({});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::pair(log::Level::Warn, std::string("webview|[app] careful")));
    EXPECT_EQ(lines[1], std::pair(log::Level::Error, std::string("webview:main.tsx|boom")));
}

TEST(PluginsTest, WindowStateRestoresSizePositionAndMaximizedOnly) {
    using namespace plugins::window_state;
    const auto dir = std::filesystem::temp_directory_path() / ("qarn-ws-" + std::to_string(::getpid()));
    StateMap saved;
    saved["main"] = WindowState{1200, 700, 33, 44, 33, 44, true, false, true, true};
    ASSERT_TRUE(save(dir / std::string(FILE_NAME), saved));
    StateMap loaded = load(dir / std::string(FILE_NAME));
    std::filesystem::remove_all(dir);
    ASSERT_EQ(loaded.count("main"), 1u);
    EXPECT_FALSE(loaded["main"].visible);
    EXPECT_TRUE(loaded["main"].fullscreen);
    Restore r = restore_for(loaded, "main");
    EXPECT_EQ(r.size, std::pair(1200, 700));
    EXPECT_EQ(r.position, std::pair(33, 44));
    EXPECT_TRUE(r.maximized);
    // A label without an entry, a damaged file or a bad entry restores nothing.
    EXPECT_FALSE(restore_for(loaded, "other").size.has_value());
    EXPECT_TRUE(parse("not json").empty());
    EXPECT_TRUE(parse(R"({"main":{"width":"wide","height":1,"x":0,"y":0,"maximized":false}})").empty());
    EXPECT_EQ(
        serialize(saved),
        R"({"main":{"width":1200,"height":700,"x":33,"y":44,"prev_x":33,"prev_y":44,"maximized":true,"visible":false,"decorated":true,"fullscreen":true}})");
}

}  // namespace
