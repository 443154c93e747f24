/*
 * Checks which addresses a web view may open, by its label, and what the log says about refusals.
 * The tests call the guard's functions directly with labels and URLs, and a capturing log sink
 * collects the messages. Logged addresses are shortened first, so the shortening rule has its own
 * test.
 */
#include "security/navigation_guard.hpp"

#include "platform/log.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qarn_wallet_lib::security::nav_guard;
namespace log = qarn_wallet_lib::log;

// Captures log messages while it lives; the destructor removes the sink because it points into
// this object.
struct Lines {
    std::vector<std::string> v;
    Lines() {
        log::set_test_sink([this](auto, auto, std::string_view m) { v.emplace_back(m); });
    }
    ~Lines() { log::set_test_sink({}); }
};

TEST(NavGuardTest, MainViewMayShowOnlyTheWalletsOwnOrigins) {
    const std::pair<const char*, bool> cases[] = {
        {"app://localhost/", true},
        {"app://localhost/index.html?x#y", true},
        {"app://localhost/wallet/swap/success", true},
        {"about:blank", true},
        {"blob:app://localhost/4b0c-11", true},
        {"app://localhost:8080/", false},
        {"app://other/", false},
        {"about:srcdoc", false},
        {"blob:https://evil.example/1", false},
        {"blob:blob:app://localhost/1", false},
        {"https://app.localhost/", false},
        {"http://localhost:1420/", false},
        {"https://example.org/", false},
        {"data:text/html,hi", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
    };
    for (auto [url, allowed] : cases) EXPECT_EQ(is_allowed_navigation(url), allowed) << url;
}

TEST(NavGuardTest, LabelsAndRefusalLines) {
    Lines lines;
    EXPECT_TRUE(nav_guard_on_navigation("dapp-emb-1-1700000000000", "https://evil.example/x"));
    EXPECT_TRUE(nav_guard_on_navigation("main", "app://localhost/"));
    // The logged line keeps scheme, host and port but drops the user name, password, path and
    // query.
    EXPECT_FALSE(nav_guard_on_navigation("main", "https://user:pw@evil.example:8443/path?q=1"));
    // The main view may open this same address, so here the label alone decides.
    EXPECT_FALSE(nav_guard_on_navigation("other", "app://localhost/"));
    EXPECT_EQ(lines.v, (std::vector<std::string>{
                           "[nav-guard] refused navigation of webview `main` to https://evil.example:8443",
                           "[nav-guard] refused navigation of webview `other` to app://localhost",
                       }));
}

TEST(NavGuardTest, ShortUrlCutsAtEightyCharacters) {
    // The prefix has 16 characters, and 64 more make exactly 80, the longest text left uncut.
    const std::string eighty = "data:text/plain," + std::string(64, 'a');
    ASSERT_EQ(eighty.size(), 80u);
    EXPECT_EQ(short_url(eighty), eighty);
    EXPECT_EQ(short_url(eighty + "b"), eighty + "…");
    // Characters, not bytes: 79 ASCII and then "é" (two bytes) still fit.
    const std::string accented = "data:," + std::string(73, 'a') + "é";
    EXPECT_EQ(short_url(accented), accented);
    EXPECT_EQ(short_url(accented + "é"), accented + "…");
    // An https address is cut to its origin even when it is far below the limit.
    EXPECT_EQ(short_url("https://example.org/secret/path"), "https://example.org");
}

TEST(NavGuardTest, DownloadsAreRefusedAndOnlyRequestsLogged) {
    Lines lines;
    refuse_download("main", "https://files.example/a.zip?token=x");
    refuse_download("dapp-emb-2-1", "https://files.example/b.zip");
    // Adds no line, since only the request itself is logged; the calls above rely on the default
    // event.
    refuse_download("main", "https://files.example/a.zip", DownloadEvent::Finished);
    EXPECT_EQ(lines.v, (std::vector<std::string>{
                           "[nav-guard] refused download by webview `main` from https://files.example",
                           "[nav-guard] refused download by webview `dapp-emb-2-1` from https://files.example",
                       }));
}

}  // namespace
