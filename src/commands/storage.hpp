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

/// Opens the database now. The key derived ahead at start (`early_db_key`) is used
/// when it was derived from exactly this passphrase and salt; else the key is
/// derived here.
[[nodiscard]] Outcome storage_init(platform::AppHandle& app, util::SecretString passphrase, std::string salt_hex, std::string db_name);
/// The command: as above, but while the key is still being derived ahead it waits
/// for that without holding a thread and then runs as a runtime task. Answers
/// through `reply`.
void storage_init(platform::AppHandle& app, util::SecretString passphrase, std::string salt_hex, std::string db_name,
                  Reply reply);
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
