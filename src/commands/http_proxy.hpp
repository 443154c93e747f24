// The HTTP proxy command through which the page sends its HTTP requests.
// Each function is one command body: it never throws, and answers its result or
// its error value through the returned Outcome.
#pragma once

#include "commands/command.hpp"
#include "platform/app.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qarn_wallet_lib::commands::http_proxy {

/// The argument `req` of `proxy_fetch`. `headers` keeps the order in which the page wrote them.
struct ProxyFetchRequest {
    std::string url;
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    std::optional<std::uint64_t> timeout_ms;
};

[[nodiscard]] Outcome proxy_fetch(platform::AppHandle& app, ProxyFetchRequest req);

}  // namespace qarn_wallet_lib::commands::http_proxy
