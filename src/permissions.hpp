// The permission list: which web view may call which command.
//
// Every call that a page makes into the native side, to an application command or
// to a plugin command, passes `PermissionList::check` before anything else looks at
// it. Grants name web-view labels, never window labels: every dApp view is a child
// of the window "main", so a window grant would hand a dApp page everything.
//
// This module holds the policy only. The grants themselves are declared beside
// what they grant (each entry of the command table, each plugin command) and
// resolved here by `build_permission_list`; a name nobody declares is refused.
// A resolved list is read-only, so checks from several threads need no coordination.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qarn_wallet_lib::permissions {

using Json = nlohmann::ordered_json;

/// Where the calling page comes from, as the native side classified it from the
/// web view itself (never from anything the page sent).
struct Caller {
    std::string_view webview_label;  ///< "main", "dapp-emb-3-1700000000000", ...
    std::string_view window_label;   ///< the window holding the view; "main" for all views here
    bool local = false;              ///< the page is one of the application's own pages
    std::string_view url;            ///< the page's full URL (what remote grants match)
};

/// Which pages a grant serves: local pages, or remote pages whose URL matches `url_pattern`.
struct GrantContext {
    bool local = true;
    std::string url_pattern;  ///< remote only: "https://*" or "https://*/*"
};

/// One way of being allowed to call a command.
struct CommandGrant {
    GrantContext context;
    std::vector<std::string> window_patterns;   ///< empty in every grant of this program
    std::vector<std::string> webview_patterns;  ///< "main" or "dapp-emb-*"
    std::optional<std::uint64_t> scope_key;     ///< set only on the opener's open_url (key 1)
};

/// The allow and deny values of a command scope.
struct CommandScope {
    std::vector<Json> allow;
    std::vector<Json> deny;
};

/// Who may call a command, as its declaration states it.
enum class Grant : std::uint8_t {
    MainView,   ///< the web view "main", on local pages
    DappViews,  ///< the "dapp-emb-*" views, on https pages (the patterns "https://*" and "https://*/*")
};

/// The key of the scope that admits https addresses with a host ("https://*/**"):
/// the link opener's. Every resolved list defines it.
inline constexpr std::uint64_t HTTPS_LINK_SCOPE = 1;

/// One declared grant: a command key ("vault_status", "plugin:os|arch") and who may call it.
struct GrantedCommand {
    std::string_view key;
    Grant grant = Grant::MainView;
    std::uint64_t scope_key = 0;  ///< 0: none; otherwise a scope the list defines (`HTTPS_LINK_SCOPE`)
};

/// The outcome of one check: the matched grants, or a refusal (empty `grants`).
struct CheckResult {
    std::vector<const CommandGrant*> grants;
    [[nodiscard]] bool allowed() const noexcept { return !grants.empty(); }
};

class PermissionList {
public:
    /// Runs the access check for one call. Denied entries win over allowed ones;
    /// a key without an entry is refused; otherwise the grants whose context and
    /// label patterns match the caller are kept, and none kept is a refusal.
    [[nodiscard]] CheckResult check(std::string_view key, const Caller& caller) const;

    /// The scope behind a grant's scope key, or null.
    [[nodiscard]] const CommandScope* scope(std::uint64_t key) const;

    /// Read access to the resolved table (for tests and diagnostics).
    [[nodiscard]] const std::map<std::string, std::vector<CommandGrant>, std::less<>>& allowed() const noexcept {
        return m_allowed;
    }
    [[nodiscard]] const std::map<std::string, std::vector<CommandGrant>, std::less<>>& denied() const noexcept {
        return m_denied;
    }

    // Building (used by `build_permission_list`).
    void allow(std::string key, CommandGrant grant) { m_allowed[std::move(key)].push_back(std::move(grant)); }
    void add_scope(std::uint64_t key, CommandScope scope) { m_scopes[key] = std::move(scope); }

private:
    std::map<std::string, std::vector<CommandGrant>, std::less<>> m_allowed;
    std::map<std::string, std::vector<CommandGrant>, std::less<>> m_denied;
    std::map<std::uint64_t, CommandScope> m_scopes;
};

/// Resolves declared grants into a list: one grant per key for the main view,
/// two (one per https URL pattern) for the dApp views, and the scope
/// `HTTPS_LINK_SCOPE`. A key declared twice keeps every grant it was given.
[[nodiscard]] PermissionList build_permission_list(std::span<const GrantedCommand> commands);

/// "Command <key> not allowed by ACL": the refusal answered for a refused call.
[[nodiscard]] std::string refusal_text(std::string_view key);

/// Wildcard match over the whole text, case-sensitive: "*" matches any run of
/// characters, none included; every other character matches itself.
[[nodiscard]] bool label_matches(std::string_view pattern, std::string_view label) noexcept;

/// Whether `url` matches one of the list's remote URL patterns ("https://*" and
/// "https://*/*"): an https URL with a non-empty host and any path.
[[nodiscard]] bool remote_url_matches(std::string_view pattern, std::string_view url) noexcept;

/// Classifies a page URL as local: it lies under one of `local_origins`
/// (for example "app://localhost"), that is, it equals the origin or continues
/// with "/", "?" or "#". Compared byte for byte (web views report normalised URLs).
[[nodiscard]] bool is_local_url(std::string_view url, std::span<const std::string> local_origins) noexcept;

}  // namespace qarn_wallet_lib::permissions
