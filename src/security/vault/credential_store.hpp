// The store under every secret the native core keeps across runs: read, write
// and delete by account name, over the operating system's credential store.
//
// - Accounts beginning with "onboarding-temp-" never reach the credential
//   store: they live in memory (`TEMP_SECRETS`) until the process ends.
// - Every secret read from or written to the credential store is cached in
//   memory (`SECRET_CACHE`), so an account is read from the operating system at
//   most once per process unless it is written or deleted.
// - Every access to the credential store runs on one store thread, in order, so
//   reads, writes and deletes never overlap; callers wait for their call with a
//   time limit (`KEYRING_ANSWER_LIMIT`) and hold no lock while they wait.
//
// Lock order: callers' own locks (seed-write lock, INDEX_LOCK) before
// SECRET_CACHE; SECRET_CACHE is held only for a lookup or an update, never while
// the store works; TEMP_SECRETS is taken alone.
// The store knows nothing of account policy; callers decide which names the
// page may use.
#pragma once

#include "commands/errors.hpp"
#include "platform/secret_store.hpp"
#include "util/secure.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qarn_wallet_lib::security::vault::credential_store {

using commands::errors::Result;
using commands::errors::SecureKeyError;
using commands::errors::Unit;

/// The service name of every credential is this, a dot and the account.
inline constexpr std::string_view SERVICE_NAME = "com.qarn.wallet";
inline constexpr std::string_view TEMP_ACCOUNT_PREFIX = "onboarding-temp-";

/// True when the first 16 bytes of `account` are exactly "onboarding-temp-".
[[nodiscard]] bool is_temp_account(std::string_view account) noexcept;

/// The credential of `account`: service "com.qarn.wallet." + account, user `account`.
[[nodiscard]] platform::CredentialAddress credential_address(std::string_view account);

/// The stored secret, none when nothing is stored, or a failure. Blocks while
/// the credential store works; callable from any worker thread.
[[nodiscard]] Result<std::optional<util::SecretString>, SecureKeyError> secure_key_read(std::string_view account);
/// Stores `secret` under `account`, replacing any earlier one. A secret longer
/// than 1,280 UTF-16 code units is refused before the store is called.
[[nodiscard]] Result<Unit, SecureKeyError> secure_key_write(std::string_view account, util::SecretString secret);
/// Removes `account`; removing an account that holds nothing succeeds. The
/// cache entry is dropped even when the store then fails.
[[nodiscard]] Result<Unit, SecureKeyError> secure_key_delete(std::string_view account);

/// A credential-store failure as a SecureKeyError: logs the warning line and
/// answers keyring_unavailable when the text says the service is unreachable,
/// keyring otherwise.
[[nodiscard]] SecureKeyError map_keyring_error(const platform::CredentialFailure& failure);

/// How long a caller waits for the credential store to answer one call: long
/// enough for a person to answer the desktop's unlock prompt. Past it the call
/// answers keyring_unavailable with a plain reason, and the call in flight is
/// cancelled.
inline constexpr std::chrono::seconds KEYRING_ANSWER_LIMIT{60};
/// Replaces the limit (tests use a small one).
void set_keyring_answer_limit(std::chrono::milliseconds limit);

/// The credential store in use. Until one is installed, the first use installs
/// the desktop's Secret Service.
void install_credential_backend(std::shared_ptr<platform::CredentialBackend> backend);
[[nodiscard]] std::shared_ptr<platform::CredentialBackend> credential_backend();

/// Exit hook: zero-fills every secret in TEMP_SECRETS and empties it.
void wipe_temp_secrets() noexcept;
/// Exit hook: zero-fills every secret in SECRET_CACHE and empties it.
void wipe_secret_cache() noexcept;

/// Tests: empties both maps (wiping them), as a process restart would.
void reset_secret_store_for_tests();
/// Tests: whether SECRET_CACHE holds `account`.
[[nodiscard]] bool secret_cache_holds(std::string_view account);

}  // namespace qarn_wallet_lib::security::vault::credential_store
