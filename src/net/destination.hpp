// Destination rules of the HTTP proxy: which URLs and addresses the proxy may talk
// to (public HTTPS destinations only), the name resolver that drops non-public
// addresses, and the redirect policy.
//
// Nothing here writes log lines; the proxy command logs refusals.
#pragma once

#include "net/url.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qarn_wallet_lib::net {

/// The user agent of every outbound request of the proxy and of the phishing refresh.
inline constexpr std::string_view APP_USER_AGENT = "QarnWallet/1.0 (+desktop)";

/// The registrable domain of the wallet's own services, compiled in (build setting
/// QARN_SERVICE_DOMAIN): lower case, no trailing dot.
[[nodiscard]] std::string_view service_domain() noexcept;

/// Removes every trailing "." and lower-cases A-Z; every other byte stays. The one
/// normal form in which hosts are compared by the proxy.
[[nodiscard]] std::string lowercase_host(std::string_view host);

/// Why a destination was refused, in this order.
enum class RefusalReason : std::uint8_t {
    InvalidUrl = 0,
    NotHttps = 1,
    NonPublicHost = 2,
    NonPublicAddress = 3,
    CrossHostRedirect = 4,
};

/// "InvalidUrl" ... "CrossHostRedirect".
[[nodiscard]] std::string_view reason_name(RefusalReason reason) noexcept;
/// "invalid_url" ... "cross_host_redirect".
[[nodiscard]] std::string_view reason_wire_name(RefusalReason reason) noexcept;

/// A refused destination and the host concerned (may be empty).
struct DestinationRefusal {
    RefusalReason reason;
    std::string host;
    /// "NonPublicAddress destination: example.com".
    [[nodiscard]] std::string text() const;
    /// `DestinationRefusal { reason: NonPublicAddress, host: "example.com" }`.
    [[nodiscard]] std::string debug() const;
    bool operator==(const DestinationRefusal&) const = default;
};

/// One IP address.
struct IpAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};  //!< IPv4 in the first four bytes

    [[nodiscard]] static IpAddress from_v4(std::uint32_t host_order);
    [[nodiscard]] static IpAddress from_v6(const std::array<std::uint16_t, 8>& pieces);
    /// Parses a dotted IPv4 or a (bracket-free) IPv6 text as inet_pton does.
    [[nodiscard]] static std::optional<IpAddress> parse(std::string_view text);
    [[nodiscard]] std::uint32_t v4() const noexcept;
    /// "93.184.216.34" or "2001:db8::1" (no brackets).
    [[nodiscard]] std::string to_string() const;
    bool operator==(const IpAddress&) const = default;
};

/// False for every address of the reserved IPv4 blocks (this network, private,
/// shared, loopback, link-local, protocol assignments, documentation, benchmarking,
/// multicast and above); true otherwise.
[[nodiscard]] bool is_public_ipv4(std::uint32_t host_order) noexcept;
/// IPv4-mapped, 6to4 and NAT64 addresses are judged by their IPv4 address; otherwise
/// an address is public only inside 2000::/3 and outside the documentation, ORCHID
/// and other special 2001: blocks and 3fff::/20.
[[nodiscard]] bool is_public_ipv6(const std::array<std::uint8_t, 16>& bytes) noexcept;
[[nodiscard]] bool is_public(const IpAddress& address) noexcept;

/// The per-URL rule: scheme exactly "https", a host, a public IP literal, and a
/// domain that is neither "localhost" nor under ".localhost". Ports, credentials,
/// paths and queries are not examined.
[[nodiscard]] std::optional<DestinationRefusal> check_destination(const url::Url& url);

/// Why a redirect is not followed.
struct RedirectRefusal {
    /// The destination refusal, or none for "too many redirects".
    std::optional<DestinationRefusal> refusal;
};

/// Whether the redirect to `next` may be followed, given every URL visited so far
/// (the first is the URL the request was first sent to). Refuses, in this order, a
/// destination `check_destination` refuses; a request that began on the service
/// domain or a subdomain of it going to any other host; and a chain that already
/// visited more than 10 URLs. `domain` is the service domain (injectable for tests).
[[nodiscard]] std::optional<RedirectRefusal> redirect_guard(const url::Url& next, const std::vector<url::Url>& visited,
                                                            std::string_view domain = service_domain());

/// A failed name lookup: a refusal (no public address), or the lookup's own error text.
struct ResolveError {
    std::optional<DestinationRefusal> refusal;
    std::string text;
};
using ResolveResult = std::variant<std::vector<IpAddress>, ResolveError>;

/// A platform name lookup of (name, port 0): addresses in the order the system gives.
using Lookup = std::function<ResolveResult(std::string_view name)>;

/// getaddrinfo. Blocks: call it on the blocking pool. The error text names the
/// failure as "failed to lookup address information: " and gai_strerror's text.
[[nodiscard]] ResolveResult system_lookup(std::string_view name);

/// The client's name resolver.
class Resolver {
public:
    virtual ~Resolver() = default;
    /// Addresses the client may connect to for `name`. Blocks.
    [[nodiscard]] virtual ResolveResult resolve(std::string_view name) const = 0;
    /// The answer for `name` when it is known without a lookup (never blocks), else
    /// nullopt; the client then needs no lookup thread, so a name answered here never
    /// waits behind slow lookups of other names.
    [[nodiscard]] virtual std::optional<ResolveResult> resolve_at_once(std::string_view) const { return std::nullopt; }
};

/// Resolves through `lookup` and keeps only public addresses, except for the
/// system proxy's own host, which may be private. No public address left is
/// `NonPublicAddress` with the lower-cased name.
class PublicOnlyResolver final : public Resolver {
public:
    PublicOnlyResolver(std::optional<std::string> proxy_host, Lookup lookup = system_lookup);
    [[nodiscard]] ResolveResult resolve(std::string_view name) const override;

private:
    std::optional<std::string> m_proxy_host;
    Lookup m_lookup;
};

/// Resolves through `lookup` unchanged (clients without destination rules).
class PlainResolver final : public Resolver {
public:
    explicit PlainResolver(Lookup lookup = system_lookup) : m_lookup(std::move(lookup)) {}
    [[nodiscard]] ResolveResult resolve(std::string_view name) const override { return m_lookup(name); }

private:
    Lookup m_lookup;
};

#if defined(QARN_AUTOMATION)
/// End-to-end test builds only: every host of `hosts` (a comma-separated list;
/// blanks around items are ignored) resolves to 127.0.0.1, so that a test can serve
/// loopback servers under those names; every other name goes to `rest`.
class LoopbackHostResolver final : public Resolver {
public:
    LoopbackHostResolver(std::string_view hosts, std::shared_ptr<const Resolver> rest) : m_rest(std::move(rest)) {
        while (!hosts.empty()) {
            const auto comma = hosts.find(',');
            std::string_view item = hosts.substr(0, comma);
            hosts = comma == std::string_view::npos ? std::string_view() : hosts.substr(comma + 1);
            while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
            while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
            if (!item.empty()) m_hosts.push_back(lowercase_host(item));
        }
    }
    [[nodiscard]] ResolveResult resolve(std::string_view name) const override {
        if (auto now = resolve_at_once(name)) return std::move(*now);
        return m_rest->resolve(name);
    }
    [[nodiscard]] std::optional<ResolveResult> resolve_at_once(std::string_view name) const override {
        const std::string n = lowercase_host(name);
        for (const auto& h : m_hosts)
            if (h == n) return ResolveResult{std::vector<IpAddress>{IpAddress::from_v4(0x7F000001)}};
        return m_rest->resolve_at_once(name);
    }

private:
    std::vector<std::string> m_hosts;
    std::shared_ptr<const Resolver> m_rest;
};
#endif

}  // namespace qarn_wallet_lib::net
