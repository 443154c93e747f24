// Secure-key commands (the credential-store accounts the page may use) and the biometric commands.
// Each function is one command body: it never throws, and answers its result or
// its error value through the returned Outcome.
#pragma once

#include "commands/command.hpp"
#include "platform/app.hpp"

#include "commands/errors.hpp"
#include "util/secure.hpp"

#include <string>

namespace qarn_wallet_lib::commands::secure_key {

/// Returns: the credential backend's storage class text.
/// Refuses: keyring "internal failure" should the backend fail.
[[nodiscard]] Outcome secure_key_storage_class(platform::AppHandle& app);
/// Synchronous. Returns: null (this platform keeps no development keyring file). Never fails.
[[nodiscard]] Outcome secure_key_dev_keyring_file(platform::AppHandle& app);
/// Whether `account` (a page or seed account) holds a secret.
/// Returns: true or false.
/// Refuses: not_allowed (any other account name, logged), the store's failure.
/// Never: reads the secret into the answer.
[[nodiscard]] Outcome secure_key_has(platform::AppHandle& app, std::string account);
/// Stores `secret` under `account` through `store_wallet_secret` (below).
/// Returns: null.
/// Refuses: not_allowed, forbidden_secret_shape, vault_locked, already_exists
///   (a different phrase stored), auth_failed (biometric asked), the store's failure.
/// Never: keeps `secret` past the call.
[[nodiscard]] Outcome secure_key_set(platform::AppHandle& app, std::string account, util::SecretString secret,
                                     bool require_biometric);
/// The secret of a page account. The database credentials' first read answers
/// with what the read at start found when that was nothing or a failure.
/// Returns: the secret text.
/// Refuses: not_allowed (seed and unknown accounts: phrases never reach the
///   page this way), not_found, auth_failed (biometric asked), the store's failure.
[[nodiscard]] Outcome secure_key_get(platform::AppHandle& app, std::string account, bool require_biometric);
/// The command: as above, answering through `reply`. A read of the database
/// credentials that arrives while the read at start runs is taken up as a runtime
/// task once that read ends, so it waits without holding a thread.
void secure_key_get(platform::AppHandle& app, std::string account, bool require_biometric, Reply reply);
/// Deletes a page account's secret; null also when nothing was stored.
/// Refuses: not_allowed for seed accounts (only wallet_seed_delete, after a
///   native confirmation, deletes a phrase) and unknown names; the store's failure.
[[nodiscard]] Outcome secure_key_remove(platform::AppHandle& app, std::string account);
/// Returns: whether biometric consent can be asked on this platform. Never fails.
[[nodiscard]] Outcome biometric_is_available(platform::AppHandle& app);
/// Returns: [] (no biometric kind on this platform). Never fails.
[[nodiscard]] Outcome biometric_enrolled_kinds(platform::AppHandle& app);
/// Refuses: always hardware_unavailable on this platform.
[[nodiscard]] Outcome biometric_authenticate(platform::AppHandle& app, std::string reason);

/// The write path of every secret the page hands over (secure_key_set, the
/// onboarding commands and backup_store_mnemonic). Page accounts are written as
/// given, after the phrase-shape refusal for "installation-key" and
/// "qarn.db.credentials". A seed account ("mnemonic:" + wallet id) is sealed
/// with the session key, only while the vault is unlocked, never over a
/// different stored phrase; a wallet's first phrase revokes its permits. Takes
/// ownership of `secret` and wipes it on every path.
[[nodiscard]] errors::Result<errors::Unit, errors::SecureKeyError> store_wallet_secret(std::string_view account,
                                                                                       util::SecretString secret,
                                                                                       bool require_biometric);

/// True when six consecutive BIP-39 English words appear in `secret` (ASCII
/// case folded, split at every character that is not an ASCII letter).
[[nodiscard]] bool is_phrase_shaped(std::string_view secret);

}  // namespace qarn_wallet_lib::commands::secure_key
