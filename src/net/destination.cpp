#include "net/destination.hpp"

#include "net_settings.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qarn_wallet_lib::net {

std::string_view service_domain() noexcept { return settings::SERVICE_DOMAIN; }

std::string lowercase_host(std::string_view host) {
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    std::string out(host);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

std::string_view reason_name(RefusalReason r) noexcept {
    switch (r) {
        case RefusalReason::InvalidUrl: return "InvalidUrl";
        case RefusalReason::NotHttps: return "NotHttps";
        case RefusalReason::NonPublicHost: return "NonPublicHost";
        case RefusalReason::NonPublicAddress: return "NonPublicAddress";
        case RefusalReason::CrossHostRedirect: return "CrossHostRedirect";
    }
    return "InvalidUrl";
}

std::string_view reason_wire_name(RefusalReason r) noexcept {
    switch (r) {
        case RefusalReason::InvalidUrl: return "invalid_url";
        case RefusalReason::NotHttps: return "not_https";
        case RefusalReason::NonPublicHost: return "non_public_host";
        case RefusalReason::NonPublicAddress: return "non_public_address";
        case RefusalReason::CrossHostRedirect: return "cross_host_redirect";
    }
    return "invalid_url";
}

std::string DestinationRefusal::text() const { return std::string(reason_name(reason)) + " destination: " + host; }

std::string DestinationRefusal::debug() const {
    std::string escaped;
    for (char c : host) {
        if (c == '"' || c == '\\') escaped.push_back('\\');
        escaped.push_back(c);
    }
    return "DestinationRefusal { reason: " + std::string(reason_name(reason)) + ", host: \"" + escaped + "\" }";
}

IpAddress IpAddress::from_v4(std::uint32_t a) {
    IpAddress ip;
    ip.bytes[0] = static_cast<std::uint8_t>(a >> 24);
    ip.bytes[1] = static_cast<std::uint8_t>(a >> 16);
    ip.bytes[2] = static_cast<std::uint8_t>(a >> 8);
    ip.bytes[3] = static_cast<std::uint8_t>(a);
    return ip;
}

IpAddress IpAddress::from_v6(const std::array<std::uint16_t, 8>& pieces) {
    IpAddress ip;
    ip.v6 = true;
    for (std::size_t i = 0; i < 8; ++i) {
        ip.bytes[2 * i] = static_cast<std::uint8_t>(pieces[i] >> 8);
        ip.bytes[2 * i + 1] = static_cast<std::uint8_t>(pieces[i]);
    }
    return ip;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
    const std::string s(text);
    IpAddress ip;
    if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) return ip;
    if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) {
        ip.v6 = true;
        return ip;
    }
    return std::nullopt;
}

std::uint32_t IpAddress::v4() const noexcept {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

std::string IpAddress::to_string() const {
    char buf[INET6_ADDRSTRLEN] = {};
    inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buf, sizeof buf);
    return buf;
}

bool is_public_ipv4(std::uint32_t a) noexcept {
    auto in = [a](std::uint32_t net, int bits) {
        const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
        return (a & mask) == net;
    };
    return !(in(0x00000000, 8) ||   // 0.0.0.0/8
             in(0x0A000000, 8) ||   // 10.0.0.0/8
             in(0x64400000, 10) ||  // 100.64.0.0/10
             in(0x7F000000, 8) ||   // 127.0.0.0/8
             in(0xA9FE0000, 16) ||  // 169.254.0.0/16
             in(0xAC100000, 12) ||  // 172.16.0.0/12
             in(0xC0000000, 24) ||  // 192.0.0.0/24
             in(0xC0000200, 24) ||  // 192.0.2.0/24
             in(0xC0A80000, 16) ||  // 192.168.0.0/16
             in(0xC6120000, 15) ||  // 198.18.0.0/15
             in(0xC6336400, 24) ||  // 198.51.100.0/24
             in(0xCB007100, 24) ||  // 203.0.113.0/24
             (a >> 24) >= 224);     // multicast, reserved, broadcast
}

bool is_public_ipv6(const std::array<std::uint8_t, 16>& b) noexcept {
    auto v4_at = [&b](std::size_t i) {
        return (std::uint32_t{b[i]} << 24) | (std::uint32_t{b[i + 1]} << 16) | (std::uint32_t{b[i + 2]} << 8) |
               std::uint32_t{b[i + 3]};
    };
    auto piece = [&b](std::size_t i) { return static_cast<std::uint16_t>((b[2 * i] << 8) | b[2 * i + 1]); };
    // ::ffff:0:0/96
    if (piece(0) == 0 && piece(1) == 0 && piece(2) == 0 && piece(3) == 0 && piece(4) == 0 && piece(5) == 0xFFFF)
        return is_public_ipv4(v4_at(12));
    // 2002::/16 (6to4)
    if (piece(0) == 0x2002) return is_public_ipv4(v4_at(2));
    // 64:ff9b::/96 and 64:ff9b:1::/48 (NAT64); the rest of 0064::/16 is not public.
    if (piece(0) == 0x0064) {
        const bool well_known = piece(1) == 0xFF9B && piece(2) == 0 && piece(3) == 0 && piece(4) == 0 && piece(5) == 0;
        const bool local_use = piece(1) == 0xFF9B && piece(2) == 0x0001;
        if (well_known || local_use) return is_public_ipv4(v4_at(12));
        return false;
    }
    if ((b[0] & 0xE0) != 0x20) return false;                                      // outside 2000::/3
    if (piece(0) == 0x3FFF && (piece(1) & 0xF000) == 0) return false;             // 3fff::/20
    if (piece(0) == 0x2001 && piece(1) == 0x0000) return false;                   // 2001::/32
    if (piece(0) == 0x2001 && piece(1) == 0x0002 && piece(2) == 0) return false;  // 2001:2::/48
    if (piece(0) == 0x2001 && (piece(1) & 0xFFF0) == 0x0010) return false;        // 2001:10::/28
    if (piece(0) == 0x2001 && piece(1) == 0x0DB8) return false;                   // 2001:db8::/32
    return true;
}

bool is_public(const IpAddress& a) noexcept { return a.v6 ? is_public_ipv6(a.bytes) : is_public_ipv4(a.v4()); }

std::optional<DestinationRefusal> check_destination(const url::Url& u) {
    if (u.scheme() != "https") return DestinationRefusal{RefusalReason::NotHttps, std::string(u.hostname())};
    if (!u.has_host() || u.host_type() == url::HostType::Empty)
        return DestinationRefusal{RefusalReason::InvalidUrl, std::string()};
    if (auto v4 = u.ipv4()) {
        if (!is_public_ipv4(*v4)) return DestinationRefusal{RefusalReason::NonPublicHost, std::string(u.hostname())};
        return std::nullopt;
    }
    if (auto v6 = u.ipv6()) {
        if (!is_public(IpAddress::from_v6(*v6)))
            return DestinationRefusal{RefusalReason::NonPublicHost, std::string(u.hostname())};
        return std::nullopt;
    }
    const std::string h = lowercase_host(u.hostname());
    if (h == "localhost" || h.ends_with(".localhost"))
        return DestinationRefusal{RefusalReason::NonPublicHost, std::string(u.hostname())};
    return std::nullopt;
}

std::optional<RedirectRefusal> redirect_guard(const url::Url& next, const std::vector<url::Url>& visited,
                                              std::string_view domain) {
    if (auto r = check_destination(next)) return RedirectRefusal{std::move(r)};
    if (!visited.empty() && visited.front().has_host()) {
        const std::string first = lowercase_host(visited.front().hostname());
        const std::string to = lowercase_host(next.hostname());
        const bool on_service =
            !domain.empty() && (first == domain || (first.size() > domain.size() && first.ends_with(domain) &&
                                                    first[first.size() - domain.size() - 1] == '.'));
        if (on_service && to != first) return RedirectRefusal{DestinationRefusal{RefusalReason::CrossHostRedirect, to}};
    }
    if (visited.size() > 10) return RedirectRefusal{std::nullopt};
    return std::nullopt;
}

ResolveResult system_lookup(std::string_view name) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const std::string host(name);
    const int rc = getaddrinfo(host.c_str(), "0", &hints, &res);
    if (rc != 0) {
        std::string text = "failed to lookup address information: ";
        text += rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
        return ResolveError{std::nullopt, std::move(text)};
    }
    std::vector<IpAddress> out;
    for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
        IpAddress ip;
        if (ai->ai_family == AF_INET) {
            const auto* sa = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
            std::memcpy(ip.bytes.data(), &sa->sin_addr, 4);
        } else if (ai->ai_family == AF_INET6) {
            const auto* sa = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
            ip.v6 = true;
            std::memcpy(ip.bytes.data(), &sa->sin6_addr, 16);
        } else {
            continue;
        }
        if (std::find(out.begin(), out.end(), ip) == out.end()) out.push_back(ip);
    }
    freeaddrinfo(res);
    if (out.empty()) return ResolveError{std::nullopt, "failed to lookup address information: no address"};
    return out;
}

PublicOnlyResolver::PublicOnlyResolver(std::optional<std::string> proxy_host, Lookup lookup)
    : m_proxy_host(std::move(proxy_host)), m_lookup(std::move(lookup)) {}

ResolveResult PublicOnlyResolver::resolve(std::string_view name) const {
    const std::string key = lowercase_host(name);
    const bool exempt = m_proxy_host && *m_proxy_host == key;
    auto result = m_lookup(name);
    if (exempt || std::holds_alternative<ResolveError>(result)) return result;
    auto& all = std::get<std::vector<IpAddress>>(result);
    std::vector<IpAddress> kept;
    for (const auto& ip : all)
        if (is_public(ip)) kept.push_back(ip);
    if (kept.empty()) return ResolveError{DestinationRefusal{RefusalReason::NonPublicAddress, key}, {}};
    return kept;
}

}  // namespace qarn_wallet_lib::net
