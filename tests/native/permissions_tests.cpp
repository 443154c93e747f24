#include "command_table.hpp"
#include "permissions.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace qarn_wallet_lib::permissions;

constexpr const char* LOCAL = "app://localhost/index.html";
constexpr const char* DAPP = "dapp-emb-3-1700000000000";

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
        {"plugin:window|title", "main", true, LOCAL, true},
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
    };
    const PermissionList& list = permission_list();
    for (const Case& c : cases) {
        Caller caller{c.label, "main", c.local, c.url};
        EXPECT_EQ(list.check(c.key, caller).allowed(), c.allowed)
            << c.key << " from " << c.label << " on " << c.url;
    }
}

TEST(PermissionsTest, ResolvedTableHasTheDocumentedShape) {
    const PermissionList& list = permission_list();
    EXPECT_EQ(list.allowed().size(), 185u);
    EXPECT_TRUE(list.denied().empty());

    std::size_t plugin_keys = 0;
    for (const auto& [key, grants] : list.allowed()) {
        if (key.rfind("plugin:", 0) == 0) ++plugin_keys;
        if (key == "dapp_bridge_post") {
            ASSERT_EQ(grants.size(), 2u);
            EXPECT_EQ(grants[0].context.url_pattern, "https://*");
            EXPECT_EQ(grants[1].context.url_pattern, "https://*/*");
            EXPECT_EQ(grants[0].webview_patterns, std::vector<std::string>{"dapp-emb-*"});
        } else {
            ASSERT_EQ(grants.size(), 1u) << key;
            EXPECT_TRUE(grants[0].context.local) << key;
            EXPECT_EQ(grants[0].webview_patterns, std::vector<std::string>{"main"}) << key;
            EXPECT_TRUE(grants[0].window_patterns.empty()) << key;
            EXPECT_EQ(grants[0].scope_key.has_value(), key == "plugin:opener|open_url") << key;
        }
    }
    EXPECT_EQ(plugin_keys, 122u);

    const CommandScope* scope = list.scope(1);
    ASSERT_NE(scope, nullptr);
    ASSERT_EQ(scope->allow.size(), 1u);
    EXPECT_EQ(scope->allow[0].dump(), R"({"url":"https://*/**"})");
}

TEST(PermissionsTest, EveryTableCommandIsListed) {
    // The table's names, the two probes included, are application commands of the list;
    // the list's other four application names have no handler.
    std::set<std::string_view> listed(application_commands().begin(), application_commands().end());
    EXPECT_EQ(listed.size(), 63u);
    for (std::string_view name : qarn_wallet_lib::command_names()) EXPECT_TRUE(listed.count(name)) << name;
    for (const char* name : {"dev_log_append", "e2e_append_trail", "e2e_ping", "e2e_read_next_route"}) {
        EXPECT_TRUE(listed.count(name));
        EXPECT_FALSE(qarn_wallet_lib::command_mode(name).has_value());
    }
}

TEST(PermissionsTest, RefusalText) {
    EXPECT_EQ(refusal_text("Vault_lock"), "Command Vault_lock not allowed by ACL");
}

TEST(PermissionsTest, LabelPatterns) {
    struct P {
        const char* pattern;
        const char* label;
        bool match;
    };
    const P cases[] = {
        {"main", "main", true},          {"main", "main2", false},       {"main", "Main", false},
        {"dapp-emb-*", "dapp-emb-", true}, {"dapp-emb-*", "dapp-emb-1-2", true}, {"dapp-emb-*", "dapp-emb", false},
        {"a*b*c", "aXbYc", true},        {"a*b*c", "aXbY", false},        {"*", "", true},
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
    EXPECT_FALSE(is_local_url("https://localhost/", origins));
    EXPECT_FALSE(is_local_url("about:blank", origins));
    EXPECT_FALSE(is_local_url("", origins));
}

}  // namespace
