// Signing-permit commands: asking for, releasing and resetting signing permits.
// Each function is one command body: it never throws, and answers its result or
// its error value through the returned Outcome.
#pragma once

#include "commands/command.hpp"
#include "platform/app.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace qarn_wallet_lib::commands::signing_permit {

/// The argument `request` of `signing_permit_request`; every field is required.
struct PermitRequest {
    std::string kind;
    std::string wallet_id;
    std::string network;
    std::uint32_t signatures = 0;
    std::vector<std::string> summary;
};

/// Checks the request, passes the guards, asks the user natively and on
/// confirmation grants a permit for `signatures` signatures of one wallet on one
/// network.
/// Returns: {"permit_id", "expires_in_ms"}.
/// Requires: the managed state SigningGuardState; the vault unlocked.
/// Refuses (PermitRefusal records): invalid_request {reason}, too_many_signatures
///   {cap}, vault_locked, cooling_down {retry_in_ms}, dialog_open, busy (a live
///   permit for this wallet and network), rate_limited {retry_in_ms}, declined,
///   too_fast, dialog_timed_out, wallet_changed (revoked while the dialog was up).
/// Never: signs, reads a secret, or holds a lock while the dialog is up.
[[nodiscard]] Outcome signing_permit_request(platform::AppHandle& app, PermitRequest request);
/// Removes the permit `permit_id` with its unused signatures; an unknown
/// id changes nothing. Returns: null. Never fails.
[[nodiscard]] Outcome signing_permit_release(platform::AppHandle& app, std::string permit_id);
/// Revokes every signing permit. Returns: null. Never fails.
[[nodiscard]] Outcome signing_permit_reset(platform::AppHandle& app);

}  // namespace qarn_wallet_lib::commands::signing_permit
