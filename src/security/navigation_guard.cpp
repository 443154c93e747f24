/*
 * Decides whether a web view may load an address, refuses downloads, and shortens addresses for
 * the log. For the main view the address is parsed first, and one that does not parse is refused;
 * then its scheme selects the rule, and a scheme without a rule is refused too. No state is kept
 * between calls.
 */
#include "security/navigation_guard.hpp"

#include "config.hpp"
#include "net/url.hpp"
#include "platform/log.hpp"

namespace qarn_wallet_lib::security::nav_guard {
namespace {

constexpr std::string_view TARGET = "qarn_wallet_lib::security::nav_guard";
constexpr std::size_t SHORT_CHARS = 80;

bool allowed(const net::url::Url& u, int depth) {
    if (u.scheme() == config::ASSET_SCHEME) return u.hostname() == config::ASSET_HOST && !u.port();
    if (u.scheme() == "about") return u.pathname() == "blank";
    if (u.scheme() == "blob" && depth == 0) {
        auto inner = net::url::parse(u.pathname());
        if (!inner || inner->scheme() == "blob") return false;
        return allowed(*inner, depth + 1);
    }
    return false;
}

}  // namespace

bool is_allowed_navigation(std::string_view url) {
    auto u = net::url::parse(url);
    return u && allowed(*u, 0);
}

std::string short_url(std::string_view url) {
    if (auto u = net::url::parse(url); u && u->has_host() && !u->hostname().empty()) {
        std::string s = std::string(u->scheme()) + "://" + std::string(u->hostname());
        if (u->port()) s += ":" + std::to_string(*u->port());
        return s;
    }
    // Cut after 80 scalar values: count UTF-8 lead bytes only.
    std::size_t chars = 0;
    for (std::size_t i = 0; i < url.size(); ++i) {
        if ((static_cast<unsigned char>(url[i]) & 0xC0) == 0x80) continue;
        // Reached at the start of the 81st character, so the cut never splits one; a text of
        // exactly 80 comes back whole.
        if (chars == SHORT_CHARS) return std::string(url.substr(0, i)) + "…";
        ++chars;
    }
    return std::string(url);
}

bool nav_guard_on_navigation(std::string_view label, std::string_view url) {
    if (label.starts_with("dapp-emb-")) return true;
    if (label == "main" && is_allowed_navigation(url)) return true;
    log::warn(TARGET, "[nav-guard] refused navigation of webview `{}` to {}", label, short_url(url));
    return false;
}

void refuse_download(std::string_view label, std::string_view url, DownloadEvent event) {
    if (event == DownloadEvent::Requested)
        log::warn(TARGET, "[nav-guard] refused download by webview `{}` from {}", label, short_url(url));
}

}  // namespace qarn_wallet_lib::security::nav_guard
