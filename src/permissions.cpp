#include "permissions.hpp"

#include <array>

namespace qarn_wallet_lib::permissions {

namespace {

// Application commands, by area. The first 57 have bodies in the command table;
// the two security probes guard against tampering; the last four are listed but
// have no handler, so a call of one passes the list and is then not found.
constexpr std::array<std::string_view, 63> APPLICATION_COMMANDS = {
    // storage
    "storage_init", "storage_get", "storage_set", "storage_remove", "storage_all_keys", "storage_close",
    "storage_quarantine", "storage_db_status", "storage_schedule_browser_data_reset",
    "storage_last_browser_data_reset",
    // secure keys
    "secure_key_storage_class", "secure_key_dev_keyring_file", "secure_key_has", "secure_key_set",
    "secure_key_get", "secure_key_remove",
    // wallet index
    "wallet_index_list_cmd", "wallet_index_sync", "wallet_seed_delete",
    // backup
    "backup_reveal_mnemonic", "backup_store_mnemonic",
    // biometrics
    "biometric_is_available", "biometric_enrolled_kinds", "biometric_authenticate",
    // onboarding
    "onboarding_generate_mnemonic", "onboarding_import_mnemonic", "onboarding_find_wallet_with_phrase",
    // vault
    "vault_create", "vault_unlock", "vault_lock", "vault_status", "vault_change_pin", "vault_seal_legacy",
    "vault_destroy",
    // signing
    "signing_permit_request", "signing_permit_release", "signing_permit_reset", "signer_get_public_key",
    "signer_sign_digest", "signer_derive_many_pubkeys", "signer_prove_ownership",
    // dApp browser
    "dapp_open_embedded", "dapp_close_embedded", "dapp_resize_embedded", "dapp_set_embedded_visible",
    "dapp_reload_embedded", "dapp_navigate_embedded", "dapp_back_embedded", "dapp_forward_embedded",
    "dapp_post_message", "dapp_reconcile", "dapp_bridge_post",
    // phishing
    "phishing_check", "phishing_status",
    // shell
    "screen_shield_set", "export_save_file",
    // network
    "proxy_fetch",
    // anti-tamper probes
    "security_debugger_present", "security_exe_hash",
    // no handler
    "dev_log_append", "e2e_append_trail", "e2e_ping", "e2e_read_next_route",
};

struct PluginGrant {
    std::string_view plugin;
    std::span<const std::string_view> commands;
};

// Plugin commands granted to the main view (122). Core plugins go by their short names.
constexpr std::array<std::string_view, 7> APP = {
    "bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "framework_version"};
constexpr std::array<std::string_view, 4> EVENT = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::array<std::string_view, 5> IMAGE = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::array<std::string_view, 22> MENU = {
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
    "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
    "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked",
    "set_enabled", "set_icon", "set_text", "text"};
constexpr std::array<std::string_view, 8> PATH = {"basename", "dirname", "extname", "is_absolute",
                                                  "join", "normalize", "resolve", "resolve_directory"};
constexpr std::array<std::string_view, 1> RESOURCES = {"close"};
constexpr std::array<std::string_view, 11> TRAY = {
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
    "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"};
constexpr std::array<std::string_view, 4> WEBVIEW = {"get_all_webviews", "internal_toggle_devtools",
                                                     "webview_position", "webview_size"};
constexpr std::array<std::string_view, 26> WINDOW = {
    "available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position",
    "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
    "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
    "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
    "primary_monitor", "scale_factor", "theme", "title"};
constexpr std::array<std::string_view, 3> CLIPBOARD = {"clear", "read_text", "write_text"};
constexpr std::array<std::string_view, 1> DEEP_LINK = {"get_current"};
constexpr std::array<std::string_view, 1> LOG = {"log"};
constexpr std::array<std::string_view, 16> NOTIFICATION = {
    "batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
    "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
    "register_action_types", "register_listener", "remove_active", "request_permission", "show"};
constexpr std::array<std::string_view, 1> OPENER = {"open_url"};
constexpr std::array<std::string_view, 7> OS = {"arch", "exe_extension", "family", "locale",
                                                "os_type", "platform", "version"};
constexpr std::array<std::string_view, 1> PROCESS = {"restart"};
constexpr std::array<std::string_view, 4> UPDATER = {"check", "download", "download_and_install", "install"};

constexpr std::array<PluginGrant, 17> PLUGIN_GRANTS = {{
    {"app", APP},
    {"event", EVENT},
    {"image", IMAGE},
    {"menu", MENU},
    {"path", PATH},
    {"resources", RESOURCES},
    {"tray", TRAY},
    {"webview", WEBVIEW},
    {"window", WINDOW},
    {"clipboard-manager", CLIPBOARD},
    {"deep-link", DEEP_LINK},
    {"log", LOG},
    {"notification", NOTIFICATION},
    {"opener", OPENER},
    {"os", OS},
    {"process", PROCESS},
    {"updater", UPDATER},
}};

constexpr std::uint64_t OPEN_URL_SCOPE = 1;

CommandGrant main_grant() {
    CommandGrant grant;
    grant.context = GrantContext{true, {}};
    grant.webview_patterns = {"main"};
    return grant;
}

CommandGrant dapp_grant(std::string url_pattern) {
    CommandGrant grant;
    grant.context = GrantContext{false, std::move(url_pattern)};
    grant.webview_patterns = {"dapp-emb-*"};
    return grant;
}

PermissionList build() {
    PermissionList list;
    for (std::string_view command : APPLICATION_COMMANDS) {
        if (command == "dapp_bridge_post") {
            // One grant per URL pattern of the remote capability.
            list.allow(std::string(command), dapp_grant("https://*"));
            list.allow(std::string(command), dapp_grant("https://*/*"));
        } else {
            list.allow(std::string(command), main_grant());
        }
    }
    for (const PluginGrant& plugin : PLUGIN_GRANTS) {
        for (std::string_view command : plugin.commands) {
            std::string key = "plugin:";
            key.append(plugin.plugin).append("|").append(command);
            CommandGrant grant = main_grant();
            if (plugin.plugin == "opener" && command == "open_url") grant.scope_key = OPEN_URL_SCOPE;
            list.allow(std::move(key), std::move(grant));
        }
    }
    CommandScope open_url_scope;
    open_url_scope.allow.push_back(Json{{"url", "https://*/**"}});
    list.add_scope(OPEN_URL_SCOPE, std::move(open_url_scope));
    return list;
}

bool context_matches(const GrantContext& context, const Caller& caller) noexcept {
    if (context.local) return caller.local;
    if (caller.local) return false;
    return remote_url_matches(context.url_pattern, caller.url);
}

bool any_matches(const std::vector<std::string>& patterns, std::string_view label) noexcept {
    for (const std::string& pattern : patterns) {
        if (label_matches(pattern, label)) return true;
    }
    return false;
}

}  // namespace

CheckResult PermissionList::check(std::string_view key, const Caller& caller) const {
    CheckResult result;
    if (m_denied.find(key) != m_denied.end()) return result;
    auto it = m_allowed.find(key);
    if (it == m_allowed.end()) return result;
    for (const CommandGrant& grant : it->second) {
        if (!context_matches(grant.context, caller)) continue;
        if (any_matches(grant.webview_patterns, caller.webview_label) ||
            any_matches(grant.window_patterns, caller.window_label)) {
            result.grants.push_back(&grant);
        }
    }
    return result;
}

const CommandScope* PermissionList::scope(std::uint64_t key) const {
    auto it = m_scopes.find(key);
    return it == m_scopes.end() ? nullptr : &it->second;
}

const PermissionList& permission_list() {
    static const PermissionList list = build();
    return list;
}

std::span<const std::string_view> application_commands() { return APPLICATION_COMMANDS; }

std::string refusal_text(std::string_view key) {
    std::string text = "Command ";
    text.append(key).append(" not allowed by ACL");
    return text;
}

bool label_matches(std::string_view pattern, std::string_view label) noexcept {
    // Iterative glob with single-star backtracking: linear in practice and never recursive.
    std::size_t p = 0, s = 0;
    std::size_t star = std::string_view::npos, star_s = 0;
    while (s < label.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_s = s;
        } else if (p < pattern.size() && pattern[p] == label[s]) {
            ++p;
            ++s;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            s = ++star_s;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool remote_url_matches(std::string_view pattern, std::string_view url) noexcept {
    // The list holds only the two https patterns; both admit every https page with a host.
    if (pattern != "https://*" && pattern != "https://*/*") return false;
    constexpr std::string_view SCHEME = "https://";
    if (url.substr(0, SCHEME.size()) != SCHEME) return false;
    std::string_view rest = url.substr(SCHEME.size());
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host;
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return false;
        host = authority.substr(1, close - 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    return !host.empty();
}

bool is_local_url(std::string_view url, std::span<const std::string> local_origins) noexcept {
    for (const std::string& origin : local_origins) {
        if (origin.empty() || url.substr(0, origin.size()) != origin) continue;
        if (url.size() == origin.size()) return true;
        char next = url[origin.size()];
        if (next == '/' || next == '?' || next == '#') return true;
    }
    return false;
}

}  // namespace qarn_wallet_lib::permissions
