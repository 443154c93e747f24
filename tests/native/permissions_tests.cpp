/*
 * Pins which caller may run which command. Each check joins a command key with a caller, made of
 * view label, window label, local flag and page URL, and asks the permission list for a verdict.
 * One test tries chosen keys, another fixes the size and form of the resolved list, and a third
 * compares that list with the commands that are really registered, so a grant without a handler or
 * a handler without a grant shows up. The label and origin matchers are tested by themselves at
 * the end.
 */
#include "command_table.hpp"
#include "config.hpp"
#include "ipc.hpp"
#include "permissions.hpp"
#include "plugins/updater.hpp"
#include "plugins/plugins.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace {

using namespace qarn_wallet_lib::permissions;
using qarn_wallet_lib::ipc::permission_list;

constexpr const char* LOCAL = "app://localhost/index.html";
// Fits the "dapp-emb-*" pattern that the bridge grant is bound to.
constexpr const char* DAPP = "dapp-emb-3-1700000000000";

// One question to the list and its expected answer. `local` is handed to the caller as given; it
// is not worked out from `url` here.
struct Case {
    const char* key;
    const char* label;
    bool local;
    const char* url;
    bool allowed;
};

TEST(PermissionsTest, AccessCheckTable) {
    const Case cases[] = {
        // dApp views reach dapp_bridge_post on https pages only.
        {"dapp_bridge_post", "main", true, LOCAL, false},
        {"dapp_bridge_post", DAPP, false, "https://app.uniswap.org/#/swap", true},
        {"dapp_bridge_post", DAPP, false, "https://example.org", true},
        {"dapp_bridge_post", DAPP, false, "about:blank", false},
        {"dapp_bridge_post", DAPP, false, "http://example.org/", false},
        {"dapp_bridge_post", DAPP, false, "https:///nohost", false},
        {"dapp_bridge_post", DAPP, true, LOCAL, false},
        // ... and nothing else, although they sit in the window "main".
        {"storage_get", DAPP, false, "https://example.org/", false},
        {"signer_sign_digest", DAPP, false, "https://example.org/", false},
        {"plugin:opener|open_url", DAPP, false, "https://example.org/", false},
        {"plugin:event|listen", DAPP, false, "https://example.org/", false},
        // The main view on local pages.
        {"storage_get", "main", true, LOCAL, true},
        {"security_debugger_present", "main", true, LOCAL, true},
        {"security_exe_hash", "main", true, LOCAL, true},
        {"e2e_ping", "main", true, LOCAL, true},
        {"plugin:process|restart", "main", true, LOCAL, true},
        {"plugin:process|exit", "main", true, LOCAL, false},
        {"plugin:os|platform", "main", true, LOCAL, true},
        {"plugin:os|hostname", "main", true, LOCAL, false},
        {"plugin:log|log", "main", true, LOCAL, true},
        {"plugin:dialog|open", "main", true, LOCAL, false},
        {"plugin:dialog|message", "main", true, LOCAL, false},
        {"plugin:window-state|save_window_state", "main", true, LOCAL, false},
        {"plugin:window-state|restore_state", "main", true, LOCAL, false},
        {"plugin:window|set_size", "main", true, LOCAL, false},
        {"plugin:opener|reveal_item_in_dir", "main", true, LOCAL, false},
        {"plugin:opener|open_url", "main", true, LOCAL, true},
        {"plugin:clipboard-manager|read_image", "main", true, LOCAL, false},
        // The main view showing a remote page is refused everything.
        {"storage_get", "main", false, "https://evil.example/", false},
        {"plugin:log|log", "main", false, "https://evil.example/", false},
        // Labels match whole and case-sensitively.
        {"storage_get", "Main", true, LOCAL, false},
        {"dapp_bridge_post", "dapp-emb", false, "https://example.org/", false},
        {"dapp_bridge_post", "Dapp-emb-1-2", false, "https://example.org/", false},
        // Keys the list does not hold at all.
        {"Vault_lock", "main", true, LOCAL, false},
        {"vault_lock ", "main", true, LOCAL, false},
        {"vault_loc", "main", true, LOCAL, false},
        {"plugin:shell|execute", "main", true, LOCAL, false},
        {"", "main", true, LOCAL, false},
        // Plugin commands that nothing implements are refused like unknown keys.
        {"plugin:window|title", "main", true, LOCAL, false},
        {"plugin:menu|new", "main", true, LOCAL, false},
        {"plugin:tray|set_icon", "main", true, LOCAL, false},
        {"plugin:path|join", "main", true, LOCAL, false},
        {"plugin:app|register_listener", "main", true, LOCAL, false},
        {"plugin:notification|batch", "main", true, LOCAL, false},
        {"plugin:webview|internal_toggle_devtools", "main", true, LOCAL, false},
    };
    const PermissionList& list = permission_list();
    for (const Case& c : cases) {
        // Every caller sits in the window "main", dApp views included, so a grant that went by
        // window instead of view label would let those views in and fail the table.
        Caller caller{c.label, "main", c.local, c.url};
        EXPECT_EQ(list.check(c.key, caller).allowed(), c.allowed) << c.key << " from " << c.label << " on " << c.url;
    }
}

// Guards the list as a whole, so an added or widened grant fails here even if no row of the table
// above mentions its key.
TEST(PermissionsTest, ResolvedTableHasTheDocumentedShape) {
    const PermissionList& list = permission_list();
    // The total adds up from the parts: 59 commands of the table, 4 keys granted without a table
    // entry and 31 plugin keys make 94. Adding a command means changing the counts here and in the
    // test below.
    EXPECT_EQ(list.allowed().size(), 94u);
    EXPECT_TRUE(list.denied().empty());

    std::size_t plugin_keys = 0;
    for (const auto& [key, grants] : list.allowed()) {
        // rfind with position 0 looks at the start of the key only, so this is a prefix test.
        if (key.rfind("plugin:", 0) == 0) ++plugin_keys;
        if (key == "dapp_bridge_post") {
            // Asserted rather than expected, because the lines below index into grants.
            ASSERT_EQ(grants.size(), 2u);
            EXPECT_EQ(grants[0].context.url_pattern, "https://*");
            EXPECT_EQ(grants[1].context.url_pattern, "https://*/*");
            EXPECT_EQ(grants[0].webview_patterns, std::vector<std::string>{"dapp-emb-*"});
        } else {
            ASSERT_EQ(grants.size(), 1u) << key;
            EXPECT_TRUE(grants[0].context.local) << key;
            EXPECT_EQ(grants[0].webview_patterns, std::vector<std::string>{"main"}) << key;
            // An empty window list means that the grant rests on the view label alone; naming
            // "main" here would also reach the dApp views inside that window.
            EXPECT_TRUE(grants[0].window_patterns.empty()) << key;
            // Opening a link is the one command whose argument is limited further, by the scope
            // checked at the end of this test.
            EXPECT_EQ(grants[0].scope_key.has_value(), key == "plugin:opener|open_url") << key;
        }
    }
    EXPECT_EQ(plugin_keys, 31u);

    const CommandScope* scope = list.scope(1);
    ASSERT_NE(scope, nullptr);
    ASSERT_EQ(scope->allow.size(), 1u);
    // Links are limited to https addresses, with any host and path.
    EXPECT_EQ(scope->allow[0].dump(), R"({"url":"https://*/**"})");
}

class NoDesktop final : public qarn_wallet_lib::plugins::Desktop {
public:
    // Calls back at once with no text, so a caller waiting on `done` is not left hanging.
    void clipboard_read(std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }
    void clipboard_write(const std::string&) override {}
    void clipboard_clear() override {}
    bool notify(const std::string&, const std::string&) override { return false; }
    std::optional<std::string> launch_uri(const std::string&) override { return "no desktop"; }
    void restart() override {}
};

// Each command of the table and each plugin command that can be called answers
// every caller as the list always did: the main view on local pages may call
// everything but dapp_bridge_post, the dApp views on https pages only that.
TEST(PermissionsTest, EveryCallableCommandKeepsItsGrant) {
    static NoDesktop desktop;  // registered handlers keep it for the process
    // Both registrations must run before registered_plugin_commands is read below, or the set of
    // callable keys would lack them.
    qarn_wallet_lib::plugins::register_plugin_commands(desktop);
    qarn_wallet_lib::plugins::updater::register_plugin_commands(qarn_wallet_lib::config::UpdaterConfig{}, QARN_VERSION);

    // Four callers cover both views on an accepted and a refused page. For the main view the local
    // page is the accepted one, for a dApp view the https page.
    const Caller main_local{"main", "main", true, LOCAL};
    const Caller main_remote{"main", "main", false, "https://evil.example/"};
    const Caller dapp_https{DAPP, "main", false, "https://example.org/"};
    const Caller dapp_local{DAPP, "main", true, LOCAL};
    const PermissionList& list = permission_list();
    // `main` and `dapp` are the verdicts expected on the accepted pages. On the other two pages
    // each key must be refused, dapp_bridge_post included.
    auto expect_grant = [&](std::string_view key, bool main, bool dapp) {
        const std::string k(key);
        EXPECT_EQ(list.check(key, main_local).allowed(), main) << k;
        EXPECT_EQ(list.check(key, dapp_https).allowed(), dapp) << k;
        EXPECT_FALSE(list.check(key, main_remote).allowed()) << k;
        EXPECT_FALSE(list.check(key, dapp_local).allowed()) << k;
    };

    ASSERT_EQ(qarn_wallet_lib::command_names().size(), 59u);
    for (std::string_view name : qarn_wallet_lib::command_names()) {
        // The bridge command is the exact reverse of the others: open to dApp views and closed to
        // the main view.
        const bool bridge = name == "dapp_bridge_post";
        expect_grant(name, !bridge, bridge);
    }
    // Granted without a table entry: such a call passes the list and is then not found.
    for (const char* name : {"dev_log_append", "e2e_append_trail", "e2e_ping", "e2e_read_next_route"}) {
        expect_grant(name, true, false);
        // No mode means that the command table does not know the name, so the dispatcher has
        // nothing to run.
        EXPECT_FALSE(qarn_wallet_lib::command_mode(name).has_value()) << name;
    }

    // The plugin commands the dispatcher answers itself, and every registered one.
    std::set<std::string> callable = {"plugin:event|listen",  "plugin:event|unlisten", "plugin:event|emit",
                                      "plugin:event|emit_to", "plugin:app|version",    "plugin:app|framework_version",
                                      "plugin:app|name",      "plugin:app|identifier", "plugin:app|bundle_type"};
    const auto registered = qarn_wallet_lib::ipc::registered_plugin_commands();
    for (const std::string& key : registered) {
        // The registry may hold keys of another form; the comparison below is about plugin keys.
        if (key.rfind("plugin:", 0) == 0) callable.insert(key);
    }
    ASSERT_EQ(registered.size(), 22u);  // 18 desktop plugin commands and the updater's 4
    for (const std::string& key : callable) {
        expect_grant(key, true, false);
        const auto grants = list.check(key, main_local).grants;
        // An empty list has already been reported by expect_grant, so the scope check is skipped
        // instead of reading past the end.
        if (!grants.empty()) {
            // Compares both ways: open_url must carry the link scope, and no other callable key
            // may carry it.
            EXPECT_EQ(grants[0]->scope_key == std::optional<std::uint64_t>(HTTPS_LINK_SCOPE),
                      key == "plugin:opener|open_url")
                << key;
        }
    }
    // ... and no plugin key is granted that nothing answers.
    for (const auto& [key, grants] : list.allowed()) {
        if (key.rfind("plugin:", 0) == 0) {
            EXPECT_TRUE(callable.count(key)) << key << " is granted but not callable";
        }
    }
}

// The key is repeated exactly as the caller sent it, capital letter included.
TEST(PermissionsTest, RefusalText) { EXPECT_EQ(refusal_text("Vault_lock"), "Command Vault_lock not allowed by ACL"); }

// A star stands for any run of characters, also an empty one, and the rest must match the whole
// label. So "dapp-emb-*" takes "dapp-emb-" but not "dapp-emb", and "a*b*c" refuses "aXbY" because
// nothing matches the final c.
TEST(PermissionsTest, LabelPatterns) {
    struct P {
        const char* pattern;
        const char* label;
        bool match;
    };
    const P cases[] = {
        {"main", "main", true},
        {"main", "main2", false},
        {"main", "Main", false},
        {"dapp-emb-*", "dapp-emb-", true},
        {"dapp-emb-*", "dapp-emb-1-2", true},
        {"dapp-emb-*", "dapp-emb", false},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbY", false},
        {"*", "", true},
    };
    for (const P& c : cases) EXPECT_EQ(label_matches(c.pattern, c.label), c.match) << c.pattern << " ~ " << c.label;
}

TEST(PermissionsTest, LocalOriginClassification) {
    const std::vector<std::string> origins = {"app://localhost"};
    EXPECT_TRUE(is_local_url("app://localhost", origins));
    EXPECT_TRUE(is_local_url("app://localhost/wallet/swap", origins));
    EXPECT_TRUE(is_local_url("app://localhost?x", origins));
    EXPECT_FALSE(is_local_url("app://localhost.evil.com/", origins));
    EXPECT_FALSE(is_local_url("app://localhostx/", origins));
    // The scheme is part of the origin, so the same host over https is remote.
    EXPECT_FALSE(is_local_url("https://localhost/", origins));
    EXPECT_FALSE(is_local_url("about:blank", origins));
    EXPECT_FALSE(is_local_url("", origins));
}

}  // namespace
