// Secure-key commands (the credential-store accounts the page may use) and the biometric commands.
// Each function is one command body: it never throws, and answers its result or
// its error value through the returned Outcome.
#pragma once

#include "commands/command.hpp"
#include "platform/app.hpp"

#include "util/secure.hpp"

#include <string>

namespace qarn_wallet_lib::commands::secure_key {

[[nodiscard]] Outcome secure_key_storage_class(platform::AppHandle& app);
/// Synchronous.
[[nodiscard]] Outcome secure_key_dev_keyring_file(platform::AppHandle& app);
[[nodiscard]] Outcome secure_key_has(platform::AppHandle& app, std::string account);
[[nodiscard]] Outcome secure_key_set(platform::AppHandle& app, std::string account, util::SecretString secret, bool require_biometric);
[[nodiscard]] Outcome secure_key_get(platform::AppHandle& app, std::string account, bool require_biometric);
[[nodiscard]] Outcome secure_key_remove(platform::AppHandle& app, std::string account);
[[nodiscard]] Outcome biometric_is_available(platform::AppHandle& app);
[[nodiscard]] Outcome biometric_enrolled_kinds(platform::AppHandle& app);
[[nodiscard]] Outcome biometric_authenticate(platform::AppHandle& app, std::string reason);

}  // namespace qarn_wallet_lib::commands::secure_key
