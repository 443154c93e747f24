// Vault commands: the PIN vault, the wallet index and deleting one wallet's phrase.
// Each function is one command body: it never throws, and answers its result or
// its error value through the returned Outcome.
#pragma once

#include "commands/command.hpp"
#include "platform/app.hpp"

#include "util/secure.hpp"

#include <string>
#include <vector>

namespace qarn_wallet_lib::commands::vault {

[[nodiscard]] Outcome vault_create(platform::AppHandle& app, util::SecretString pin, std::vector<std::string> wallet_ids);
[[nodiscard]] Outcome vault_unlock(platform::AppHandle& app, util::SecretString pin);
[[nodiscard]] Outcome vault_lock(platform::AppHandle& app);
[[nodiscard]] Outcome vault_status(platform::AppHandle& app);
[[nodiscard]] Outcome vault_change_pin(platform::AppHandle& app, util::SecretString current_pin, util::SecretString new_pin);
[[nodiscard]] Outcome vault_seal_legacy(platform::AppHandle& app, std::vector<std::string> wallet_ids);
[[nodiscard]] Outcome vault_destroy(platform::AppHandle& app, std::vector<std::string> wallet_ids);
[[nodiscard]] Outcome wallet_index_list_cmd(platform::AppHandle& app);
[[nodiscard]] Outcome wallet_index_sync(platform::AppHandle& app, std::vector<std::string> wallet_ids);
[[nodiscard]] Outcome wallet_seed_delete(platform::AppHandle& app, std::string wallet_id);

/// Zeroes and empties the session key, then revokes every signing permit
/// (vault_lock and vault_destroy).
void lock_vault();

}  // namespace qarn_wallet_lib::commands::vault
