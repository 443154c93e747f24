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

/// Creates the PIN vault: a fresh data key wrapped under `pin`, kept unlocked
/// for this session, then seals the plain phrase entries of `wallet_ids`.
/// Returns: how many legacy entries were sealed.
/// Refuses: invalid_pin (not 6..64 characters), already_exists, storage (more
///   than 256 ids, the credential store), crypto.
/// Never: replaces an existing vault; keeps the PIN past the call.
[[nodiscard]] Outcome vault_create(platform::AppHandle& app, util::SecretString pin,
                                   std::vector<std::string> wallet_ids);
/// Unlocks the vault with `pin`, under the lockout that grows with wrong PINs.
/// Returns: null; the data key is kept for the session.
/// Refuses: invalid_pin, not_found (no vault), wrong_pin {attempts_left},
///   locked_out {retry_in_ms}, storage, crypto.
/// Never: keeps the PIN past the call.
[[nodiscard]] Outcome vault_unlock(platform::AppHandle& app, util::SecretString pin);
/// Wipes the session's data key and revokes every signing permit.
/// Returns: null, also when already locked. Never fails.
[[nodiscard]] Outcome vault_lock(platform::AppHandle& app);
/// Returns: {"exists", "unlocked", "locked_until_ms"} (0 unless a lockout runs now).
/// Refuses: storage or crypto when the vault record cannot be read.
[[nodiscard]] Outcome vault_status(platform::AppHandle& app);
/// Re-wraps the data key under `new_pin` after `current_pin` verified (under the
/// lockout, as vault_unlock), clears the lockout, and leaves the vault unlocked.
/// Returns: null.
/// Refuses: invalid_pin (either PIN), not_found, wrong_pin, locked_out, storage, crypto.
/// Never: changes the data key itself, so every sealed entry still opens.
[[nodiscard]] Outcome vault_change_pin(platform::AppHandle& app, util::SecretString current_pin,
                                       util::SecretString new_pin);
/// Seals the plain phrase entries of `wallet_ids` under the unlocked vault.
/// Returns: how many were sealed.
/// Refuses: locked, storage (more than 256 ids, the credential store), crypto.
[[nodiscard]] Outcome vault_seal_legacy(platform::AppHandle& app, std::vector<std::string> wallet_ids);
/// The forgot-PIN reset: after the user confirms natively, locks and deletes the
/// vault, then erases every indexed wallet's entries, the seeds of `wallet_ids`
/// (ids that cannot name an entry are skipped) and the index.
/// Returns: how many indexed wallets were erased.
/// Refuses: storage (more than 256 ids, the credential store), cooling_down
///   {retry_in_ms}, dialog_open, declined, answered_too_fast, dialog_timed_out.
/// Never: deletes anything before the user confirmed.
[[nodiscard]] Outcome vault_destroy(platform::AppHandle& app, std::vector<std::string> wallet_ids);
/// Returns: the wallet index, ids in byte order (an unreadable index reads empty).
/// Refuses: the credential store's secure-key error record.
[[nodiscard]] Outcome wallet_index_list_cmd(platform::AppHandle& app);
/// Adds `wallet_ids` to the index (never removes one).
/// Returns: the index after the call. Refuses: the secure-key error record.
[[nodiscard]] Outcome wallet_index_sync(platform::AppHandle& app, std::vector<std::string> wallet_ids);
/// Deletes one wallet's phrase entries after the user confirms natively, and
/// revokes the wallet's signing permits; with nothing stored it only drops the
/// id from the index, without asking.
/// Returns: null.
/// Refuses: storage (not a wallet id, the credential store), cooling_down,
///   dialog_open, declined, answered_too_fast, dialog_timed_out.
/// Never: deletes anything the user did not confirm.
[[nodiscard]] Outcome wallet_seed_delete(platform::AppHandle& app, std::string wallet_id);

/// Zeroes and empties the session key, then revokes every signing permit
/// (vault_lock and vault_destroy).
void lock_vault();

}  // namespace qarn_wallet_lib::commands::vault
