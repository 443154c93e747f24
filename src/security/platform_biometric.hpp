// The biometric facade. This platform offers the application no biometric
// facility: availability is false, no kinds are enrolled, and a consent step
// refuses at once without showing any prompt.
#pragma once

#include "commands/errors.hpp"

#include <string_view>

namespace qarn_wallet_lib::security::platform_biometric {

/// Whether a biometric facility can be used: never on this platform.
[[nodiscard]] bool is_available() noexcept;

/// Asks for the user's biometric consent with `reason`. On this platform it
/// answers auth_failed at once; the caller then reads or writes nothing.
[[nodiscard]] commands::errors::Result<commands::errors::Unit, commands::errors::SecureKeyError>
request_biometric_consent(std::string_view reason);

}  // namespace qarn_wallet_lib::security::platform_biometric
