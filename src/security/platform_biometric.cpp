/*
 * Both answers are constants, so a caller that skips the availability check is still refused,
 * whatever reason it gives.
 */
#include "security/platform_biometric.hpp"

namespace qarn_wallet_lib::security::platform_biometric {

bool is_available() noexcept { return false; }

commands::errors::Result<commands::errors::Unit, commands::errors::SecureKeyError> request_biometric_consent(
    std::string_view /*reason*/) {
    return commands::errors::SecureKeyError::auth_failed();
}

}  // namespace qarn_wallet_lib::security::platform_biometric
