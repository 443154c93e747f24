// Backup commands: storing and revealing a wallet's recovery phrase.
// Each function is one command body: it never throws, and answers its result or
// its error value through the returned Outcome.
#pragma once

#include "commands/command.hpp"
#include "platform/app.hpp"

#include "util/secure.hpp"

#include <string>

namespace qarn_wallet_lib::commands::backup {

[[nodiscard]] Outcome backup_store_mnemonic(platform::AppHandle& app, std::string wallet_id, util::SecretString mnemonic);
[[nodiscard]] Outcome backup_reveal_mnemonic(platform::AppHandle& app, std::string wallet_id, util::SecretString pin);

}  // namespace qarn_wallet_lib::commands::backup
