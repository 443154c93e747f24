#include "commands/dapp_browser.hpp"

#include "commands/dapp_session.hpp"
#include "commands/dapp_wire.hpp"
#include "platform/log.hpp"
#include "platform/webview_host.hpp"
#include "security/dapp_error.hpp"

#include <variant>

namespace qarn_wallet_lib::commands::dapp_browser {
namespace {

constexpr std::string_view TARGET = "qarn_wallet_lib::commands::dapp_browser";
constexpr std::size_t HOST_MESSAGE_MAX = 100'000;
constexpr std::chrono::seconds REFUSAL_WINDOW{60};
constexpr std::uint32_t REFUSAL_WARN_AT = 51;

using dapp_session::DappSession;
using security::dapp_error::dapp_fail;

/// The origin and document token of a committed https document.
struct DeliveryPair {
    std::string origin;
    std::string token_hex;
};

std::optional<DeliveryPair> delivery_pair(const DappSession& s) {
    if (!s.committed_url || !s.doc_token) return std::nullopt;
    auto origin = dapp_wire::https_origin(*s.committed_url);
    if (!origin) return std::nullopt;
    return DeliveryPair{std::move(*origin), dapp_wire::token_hex(*s.doc_token)};
}

}  // namespace

/// Hands the document token to the page in `label` if it still shows `origin`.
void deliver_doc_token(platform::AppHandle& app, std::string_view label, std::string_view origin,
                       std::string_view token_hex) {
    platform::WebViewHost* host = platform::webview_host(app);
    platform::HostFailure failure = host ? host->evaluate_script(label, dapp_wire::origin_guarded_script(origin, token_hex))
                                         : platform::HostFailure("no web-view host");
    if (failure) log::warn(TARGET, "[dapp] `{}` token delivery failed: {}", label, *failure);
}

DappError count_refusal(platform::AppHandle& app, std::string_view label, std::chrono::steady_clock::time_point now,
                        DappError refusal) {
    log::debug(TARGET, "[dapp] `{}` bridge message refused: {}", label, refusal.debug_form());
    bool warn = false;
    {
        DappSessions& reg = dapp_session::dapp_sessions(app);
        std::lock_guard lock(reg.mutex);
        DappSession* s = dapp_session::session_by_label(reg, label);
        if (!s) return refusal;
        const bool new_window =
            !s->refusal_window_start ||
            (now >= *s->refusal_window_start &&
             std::chrono::duration_cast<std::chrono::seconds>(now - *s->refusal_window_start) >= REFUSAL_WINDOW);
        if (new_window) {
            s->refusal_window_start = now;
            s->refusal_count = 1;
        } else {
            if (s->refusal_count != UINT32_MAX) ++s->refusal_count;
            warn = s->refusal_count == REFUSAL_WARN_AT;
        }
    }
    if (warn)
        log::warn(TARGET, "[dapp] `{}`: over 50 refused bridge messages in a minute (an attacking frame or worker?)", label);
    return refusal;
}

Outcome dapp_post_message(platform::AppHandle& app, std::string label, std::uint64_t generation,
                          std::string message_json) {
    try {
        auto known = dapp_session::known_dapp_label(app, label);
        if (auto* err = std::get_if<DappError>(&known)) return dapp_fail(*err);

        DeliveryPair pair;
        {
            DappSessions& reg = dapp_session::dapp_sessions(app);
            std::lock_guard lock(reg.mutex);
            const DappSession* s = dapp_session::session_by_label(reg, label);
            if (!s) return dapp_fail(DappError::not_found(label));
            auto p = delivery_pair(*s);
            if (!p) return dapp_fail(DappError::not_committed());
            if (s->generation != generation) return dapp_fail(DappError::stale_generation(s->generation, generation));
            pair = std::move(*p);
        }
        if (message_json.size() > HOST_MESSAGE_MAX)
            return dapp_fail(DappError::payload_too_large(message_json.size(), HOST_MESSAGE_MAX));
        if (auto err = dapp_session::dapp_webview(app, label)) return dapp_fail(*err);

        platform::WebViewHost* host = platform::webview_host(app);
        if (auto failure = host->evaluate_script(
                label, dapp_wire::host_message_script(pair.origin, pair.token_hex, message_json)))
            return dapp_fail(DappError::framework(*failure));
        return Outcome::ok();
    } catch (const std::exception& e) {
        return dapp_fail(DappError::framework(e.what()));
    }
}

}  // namespace qarn_wallet_lib::commands::dapp_browser
