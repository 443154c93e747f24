#include "permissions.hpp"

namespace qarn_wallet_lib::permissions {

namespace {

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

PermissionList build_permission_list(std::span<const GrantedCommand> commands) {
    PermissionList list;
    for (const GrantedCommand& command : commands) {
        switch (command.grant) {
            case Grant::MainView: {
                CommandGrant grant = main_grant();
                if (command.scope_key != 0) grant.scope_key = command.scope_key;
                list.allow(std::string(command.key), std::move(grant));
                break;
            }
            case Grant::DappViews:
                // One grant per URL pattern of the remote capability.
                list.allow(std::string(command.key), dapp_grant("https://*"));
                list.allow(std::string(command.key), dapp_grant("https://*/*"));
                break;
        }
    }
    CommandScope https_links;
    https_links.allow.push_back(Json{{"url", "https://*/**"}});
    list.add_scope(HTTPS_LINK_SCOPE, std::move(https_links));
    return list;
}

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
