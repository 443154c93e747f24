// Storage commands: the encrypted key-value database and the browser-data reset.
// Each function is one command body: it never throws, and answers its result or
// its error value through the returned Outcome.
#pragma once

#include "commands/command.hpp"
#include "platform/app.hpp"

#include "util/secure.hpp"

#include <string>
#include <string_view>

namespace qarn_wallet_lib::commands::storage {

[[nodiscard]] Outcome storage_init(platform::AppHandle& app, util::SecretString passphrase, std::string salt_hex, std::string db_name);
[[nodiscard]] Outcome storage_get(platform::AppHandle& app, std::string key);
[[nodiscard]] Outcome storage_set(platform::AppHandle& app, std::string key, std::string value);
[[nodiscard]] Outcome storage_remove(platform::AppHandle& app, std::string key);
[[nodiscard]] Outcome storage_all_keys(platform::AppHandle& app);
[[nodiscard]] Outcome storage_close(platform::AppHandle& app);
[[nodiscard]] Outcome storage_quarantine(platform::AppHandle& app, std::string db_name);
[[nodiscard]] Outcome storage_db_status(platform::AppHandle& app, std::string db_name);
/// Synchronous; `caller_label` is the calling web view.
[[nodiscard]] Outcome storage_schedule_browser_data_reset(platform::AppHandle& app, std::string_view caller_label);
/// Synchronous.
[[nodiscard]] Outcome storage_last_browser_data_reset(platform::AppHandle& app);

}  // namespace qarn_wallet_lib::commands::storage
