// Placeholder body of the proxy command until it lands: every request fails to be
// sent. Weak, so the real body replaces it wherever both are linked.
#include "commands/http_proxy.hpp"

namespace qarn_wallet_lib::commands::http_proxy {

__attribute__((weak)) Outcome proxy_fetch(platform::AppHandle&, ProxyFetchRequest) {
    Json detail = Json::object();
    detail["kind"] = "other";
    detail["phase"] = "connect";
    detail["host"] = "";
    detail["url"] = "";
    detail["detail"] = "the proxy is not available in this build";
    Json error = Json::object();
    error["SendFailed"] = std::move(detail);
    return Outcome::fail(std::move(error));
}

}  // namespace qarn_wallet_lib::commands::http_proxy
