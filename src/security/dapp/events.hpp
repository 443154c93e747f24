// Events of the dApp browser to the main window, all named "dapp:<what>" and
// emitted to the label "main". Senders take a session snapshot under the
// registry lock, release it, and only then emit; page text travels as JSON data
// in the payload, never as script source.
#pragma once

#include "security/dapp/session.hpp"
#include "platform/app.hpp"
#include "security/phishing/matcher.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace qarn_wallet_lib::security::dapp::events {

using platform::Json;
using security::dapp::session::PagePhishing;
using security::dapp::session::SessionSnapshot;

/// {"bypass", "matched"}.
[[nodiscard]] Json page_phishing_json(const PagePhishing& phishing);

void emit_message(platform::AppHandle& app, std::string_view label, const SessionSnapshot& snap, std::uint64_t id,
                  std::string_view method, std::string_view params_json);
void emit_meta(platform::AppHandle& app, std::string_view label, std::uint64_t generation, std::string_view title,
               std::string_view icon);
void emit_open_external(platform::AppHandle& app, std::string_view label, std::uint64_t generation,
                        std::string_view origin, std::string_view url, const phishing::PhishingVerdict& verdict);
void emit_navigated(platform::AppHandle& app, std::string_view label, const SessionSnapshot& snap);
enum class BlockStage { Navigation, Commit, ListUpdate };
void emit_blocked(platform::AppHandle& app, std::string_view label, std::uint64_t generation, std::string_view url,
                  const phishing::PhishingHit& hit, std::uint64_t list_version, BlockStage stage);
/// reason: "list_unavailable" or "unjudged".
void emit_unjudged(platform::AppHandle& app, std::string_view label, std::uint64_t generation, std::string_view url,
                   std::string_view reason);
/// Sends nothing when the label has no session.
void emit_load_event(platform::AppHandle& app, std::string_view label, std::string_view phase);
/// "dapp:load_event" with phase "failed", the address that failed and the engine's reason;
/// sends nothing when the label has no session.
void emit_load_failed(platform::AppHandle& app, std::string_view label, std::string_view url, std::string_view reason);

}  // namespace qarn_wallet_lib::security::dapp::events
