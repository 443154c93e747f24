// The system proxy of this platform: the proxy environment variables
// (https_proxy, all_proxy and no_proxy, lower case first, then upper case). PAC
// files are not read.
//
// The HTTP client takes one snapshot at build time and asks it for every request,
// and the destination rules' proxy exemption asks the same snapshot, so the two can
// never disagree about which proxy carries a request. curl's own reading of the
// environment is switched off by always giving it an explicit proxy and no-proxy list.
//
// With a proxy, the proxy resolves the destination's name: the address rule then
// applies to the proxy's own host (which is exempt) and to literal hosts only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qarn_wallet_lib::net {

/// One proxy, as curl is told to reach it.
struct ProxyServer {
    std::string scheme;  //!< "http", "https" or "socks5h"
    std::string host;    //!< serialised host as the URL parser gives it (IPv6 bracketed)
    std::uint16_t port = 0;
    std::string userinfo;  //!< "user:password" percent-encoded, or empty
    /// "http://user:pw@proxy.example:3128" for CURLOPT_PROXY.
    [[nodiscard]] std::string curl_url() const;
};

/// A snapshot of the proxy settings.
class SystemProxy {
public:
    /// Environment lookup; `getenv` by default, injectable for tests.
    using Env = std::function<std::optional<std::string>(const char* name)>;

    /// Reads the settings. An unreadable proxy variable is an error text (the client
    /// then cannot be built, rather than silently going direct).
    [[nodiscard]] static std::variant<SystemProxy, std::string> from_environment(const Env& env);
    [[nodiscard]] static std::variant<SystemProxy, std::string> from_environment();
    /// No proxy at all.
    [[nodiscard]] static SystemProxy direct() { return SystemProxy(); }

    /// The proxy that carries a request to the https URL whose lower-case host is
    /// `host` (no trailing dot), or none for a direct connection.
    [[nodiscard]] std::optional<ProxyServer> proxy_for(std::string_view host) const;

private:
    std::optional<ProxyServer> m_https;
    bool m_bypass_all = false;
    std::vector<std::string> m_no_proxy;  //!< lower-case entries without leading "." or "*."
};

}  // namespace qarn_wallet_lib::net
