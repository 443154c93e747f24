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
/// confirmation grants {permit_id, expires_in_ms}; every refusal is a
/// PermitRefusal record. Needs the managed state SigningGuardState. Never signs
/// and never reads a secret.
[[nodiscard]] Outcome signing_permit_request(platform::AppHandle& app, PermitRequest request);
[[nodiscard]] Outcome signing_permit_release(platform::AppHandle& app, std::string permit_id);
[[nodiscard]] Outcome signing_permit_reset(platform::AppHandle& app);

}  // namespace qarn_wallet_lib::commands::signing_permit
