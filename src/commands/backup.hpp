// Backup commands: storing and revealing a wallet's recovery phrase.
// Each function is one command body: it never throws, and answers its result or
// its error value through the returned Outcome.
#pragma once

#include "commands/command.hpp"
#include "platform/app.hpp"

#include "util/secure.hpp"

#include <string>

namespace qarn_wallet_lib::commands::backup {

/// Stores `mnemonic` as the phrase of `wallet_id`, sealed under the vault
/// (store_wallet_secret with the seed account "mnemonic:" + id).
/// Returns: null.
/// Refuses (secure-key records): not_allowed (not a wallet id), vault_locked,
///   already_exists (a different phrase is stored), the store's failure.
/// Never: keeps `mnemonic` past the call; replaces a stored phrase.
[[nodiscard]] Outcome backup_store_mnemonic(platform::AppHandle& app, std::string wallet_id,
                                            util::SecretString mnemonic);
/// The phrase of `wallet_id`, after `pin` verified and the user confirmed natively.
/// Returns: the phrase text (the page gets the only copy).
/// Requires: no other reveal running.
/// Refuses (vault records): dialog_open (another reveal or native dialog),
///   cooling_down, then not_found as storage (not a wallet id), invalid_pin,
///   not_found, wrong_pin, locked_out; then declined, answered_too_fast,
///   dialog_timed_out; storage (the phrase cannot be read).
/// Never: costs a PIN attempt for a refusal that comes before the PIN check.
[[nodiscard]] Outcome backup_reveal_mnemonic(platform::AppHandle& app, std::string wallet_id, util::SecretString pin);

}  // namespace qarn_wallet_lib::commands::backup
