#include "net/system_proxy.hpp"

#include "net/destination.hpp"
#include "net/url.hpp"

#include <cstdlib>

namespace qarn_wallet_lib::net {
namespace {

std::optional<std::string> first_set(const SystemProxy::Env& env, std::initializer_list<const char*> names) {
    for (const char* n : names) {
        auto v = env(n);
        if (v && !v->empty()) return v;
    }
    return std::nullopt;
}

std::variant<ProxyServer, std::string> parse_proxy(std::string text) {
    if (text.find("://") == std::string::npos) text = "http://" + text;
    auto u = url::parse(text);
    if (!u || !u->has_host() || u->hostname().empty()) return std::string("the proxy setting is not a URL");
    ProxyServer p;
    const std::string scheme(u->scheme());
    if (scheme == "http" || scheme == "https") {
        p.scheme = scheme;
    } else if (scheme == "socks5" || scheme == "socks5h") {
        // The proxy resolves the destination itself, as with every other proxy kind.
        p.scheme = "socks5h";
    } else {
        return std::string("unsupported proxy scheme");
    }
    p.host = lowercase_host(u->hostname());
    // An explicit port always goes to curl, whose own default (1080) would differ.
    if (u->port())
        p.port = *u->port();
    else
        p.port = scheme == "https" ? 443 : (p.scheme == "socks5h" ? 1080 : 80);
    if (!u->username().empty() || !u->password().empty()) {
        p.userinfo = std::string(u->username());
        if (!u->password().empty()) p.userinfo += ":" + std::string(u->password());
    }
    return p;
}

}  // namespace

std::string ProxyServer::curl_url() const {
    std::string out = scheme + "://";
    if (!userinfo.empty()) out += userinfo + "@";
    out += host + ":" + std::to_string(port);
    return out;
}

std::variant<SystemProxy, std::string> SystemProxy::from_environment(const Env& env) {
    SystemProxy sp;
    if (auto v = first_set(env, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})) {
        auto p = parse_proxy(*v);
        if (auto* err = std::get_if<std::string>(&p)) return *err;
        sp.m_https = std::get<ProxyServer>(p);
    }
    if (auto v = first_set(env, {"no_proxy", "NO_PROXY"})) {
        std::string_view rest = *v;
        while (!rest.empty()) {
            auto comma = rest.find(',');
            std::string_view item = rest.substr(0, comma);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
            while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
            if (item == "*") {
                sp.m_bypass_all = true;
                continue;
            }
            if (item.starts_with("*.")) item.remove_prefix(2);
            while (!item.empty() && item.front() == '.') item.remove_prefix(1);
            // A port suffix ("host:8443") is ignored, as curl does; bracketed IPv6 stays whole.
            if (!item.empty() && item.front() != '[') {
                auto colon = item.rfind(':');
                if (colon != std::string_view::npos && item.find(':') == colon) item = item.substr(0, colon);
            }
            if (!item.empty()) sp.m_no_proxy.push_back(lowercase_host(item));
        }
    }
    return sp;
}

std::variant<SystemProxy, std::string> SystemProxy::from_environment() {
    return from_environment([](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (v == nullptr) return std::nullopt;
        return std::string(v);
    });
}

std::optional<ProxyServer> SystemProxy::proxy_for(std::string_view host) const {
    if (!m_https || m_bypass_all) return std::nullopt;
    for (const auto& entry : m_no_proxy) {
        if (host == entry) return std::nullopt;
        if (host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.')
            return std::nullopt;
    }
    return m_https;
}

}  // namespace qarn_wallet_lib::net
