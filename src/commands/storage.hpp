// Storage commands: the encrypted key-value database and the browser-data reset.
// Each function is one command body: it never throws, and answers its result or
// its error value through the returned Outcome. The database itself (its state,
// opening, schema, integrity and repair) lives in security/storage.
#pragma once

#include "commands/command.hpp"
#include "commands/errors.hpp"
#include "platform/app.hpp"

#include "util/secure.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace qarn_wallet_lib::commands::storage {

/// One outcome of a browser-data reset at launch.
struct BrowserDataReset {
    enum class Kind { NotRequested, Removed, NothingToRemove, Failed };
    Kind kind = Kind::NotRequested;
    std::string failure;  //!< Failed only: why

    /// "NotRequested", "Removed", "NothingToRemove" or `Failed("<text>")` with the
    /// text's double quotes, backslashes and control characters escaped.
    [[nodiscard]] std::string debug_form() const;
};

/// Managed state: the outcome of a browser-data reset at launch. This platform never
/// performs one, so start-up registers it with nothing recorded.
struct BrowserDataResetOutcome {
    std::optional<BrowserDataReset> outcome;
};

/// Opens (or creates) the database file `db_name` under the key of `passphrase`
/// and `salt_hex`, and checks every page before anything is written.
/// Returns: null. A file found damaged (a page that fails its authentication, or
///   a first page that does not read under a key that fits the other pages) is
///   set aside and replaced by one holding every entry that still reads: still null,
///   the replacement shows in storage_db_status.
/// Requires: `salt_hex` 32 hex digits (16 bytes); no database open in this process.
///   The key derived ahead at start is used when it came from exactly these credentials.
/// Refuses: invalid_path (name or salt), already_initialized, invalid_key_or_corrupt
///   (wrong key or unreadable file), kdf, migration, sqlite (a failed cipher check,
///   an I/O failure, a poisoned lock).
/// Never: changes an existing file it refuses; writes a file in the clear.
[[nodiscard]] Outcome storage_init(platform::AppHandle& app, util::SecretString passphrase, std::string salt_hex,
                                   std::string db_name);
/// The command: as above, but while the key is still being derived ahead it waits
/// for that without holding a thread and then runs as a runtime task. Answers
/// through `reply`.
void storage_init(platform::AppHandle& app, util::SecretString passphrase, std::string salt_hex, std::string db_name,
                  Reply reply);
/// The value stored under `key`, or null when there is none (any text is a key).
/// Refuses: not_initialized (no database open), sqlite. A failure that says the
/// file is damaged also replaces it (see storage_init) before answering the failure.
[[nodiscard]] Outcome storage_get(platform::AppHandle& app, std::string key);
/// Stores `value` under `key`, replacing any earlier value, durably once it answers null.
/// Refuses: not_initialized, sqlite (and replaces a damaged file, as storage_get).
[[nodiscard]] Outcome storage_set(platform::AppHandle& app, std::string key, std::string value);
/// Removes `key`; null also when it was not there.
/// Refuses: not_initialized, sqlite (and replaces a damaged file, as storage_get).
[[nodiscard]] Outcome storage_remove(platform::AppHandle& app, std::string key);
/// Every key, in ascending byte order, as valid UTF-8.
/// Refuses: not_initialized, sqlite (and replaces a damaged file, as storage_get).
[[nodiscard]] Outcome storage_all_keys(platform::AppHandle& app);
/// Closes the open database and wipes its key; null also when none was open.
/// Refuses: sqlite for a poisoned lock.
[[nodiscard]] Outcome storage_close(platform::AppHandle& app);
/// Closes the database and sets the file `db_name` and its side files aside as
/// "<db_name>.unreadable-<UTC stamp>[-n]", holding the lock so that no open races it.
/// Returns: the chosen name.
/// Refuses: invalid_path, sqlite (folder, poisoned lock, a rename that failed).
/// Never: deletes or rewrites a byte of the file.
[[nodiscard]] Outcome storage_quarantine(platform::AppHandle& app, std::string db_name);
/// What is on disk of `db_name`, without opening it.
/// Returns: {"exists", "quarantined": [set-aside names]} and, only when they apply,
///   "unencrypted": true, "repaired": [copies a repair carried over], "recovered":
///   {copy, entries, keys} of this process's last repair of it.
/// Refuses: invalid_path, sqlite (no data folder).
[[nodiscard]] Outcome storage_db_status(platform::AppHandle& app, std::string db_name);
/// Synchronous; `caller_label` is the calling web view.
/// Returns: false for the main window (this platform never resets the web view's data).
/// Refuses: forbidden for any other caller (logged).
[[nodiscard]] Outcome storage_schedule_browser_data_reset(platform::AppHandle& app, std::string_view caller_label);
/// Synchronous. The failure text of the browser-data reset at launch, or null
/// (none was requested, or it worked). Never fails.
[[nodiscard]] Outcome storage_last_browser_data_reset(platform::AppHandle& app);

}  // namespace qarn_wallet_lib::commands::storage
