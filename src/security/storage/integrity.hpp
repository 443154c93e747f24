// The integrity of the database file: the check of every page's authentication
// (once before anything is written at open, again in the background after the first
// screen), and the repair of a damaged file, which sets it aside and puts in its
// place a new database holding every entry that still reads.
#pragma once

#include "commands/errors.hpp"
#include "platform/app.hpp"
#include "security/storage/database.hpp"
#include "util/secure.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qarn_wallet_lib::security::storage::integrity {

using commands::errors::Result;
using commands::errors::StorageError;
using database::DamageReport;
using database::DbState;

/// How long after the database opens its pages are checked again in the background
/// (after the first screen; `storage_init` checks them once before anything is
/// written); tests change it.
inline constexpr std::chrono::milliseconds PAGE_CHECK_DELAY{3000};
void set_page_check_delay(std::chrono::milliseconds delay);
/// The event the main window receives when the background check found the file
/// damaged and replaced it: {copy, entries, keys}, as the status's `recovered`.
inline constexpr std::string_view DAMAGE_EVENT = "storage://damaged";
/// Schedules the page check of the open database PAGE_CHECK_DELAY from now, on
/// the app's clock: every page's authentication is verified off the connection;
/// damage found (and found again under the connection's lock) is repaired as
/// `replace_damaged` does and announced with DAMAGE_EVENT. Nothing when no
/// database is open, or when another is open by the time it runs.
void schedule_page_check(platform::AppHandle& app);

/// What `unauthenticated_pages` finds in the file at `path` under `key`, as the
/// detail of a damage report: "page N fails its authentication; M damaged page(s)";
/// none when every page verifies.
[[nodiscard]] std::optional<std::string> damaged_pages(const std::filesystem::path& path,
                                                       std::span<const std::uint8_t> key);

/// Sets the file at `path` aside and puts a new database in its place holding
/// every entry that still reads: through `locked`'s connection when one is open,
/// then page by page from the file itself. The new database is built beside the
/// file ("<name>.repairing") and takes its place only once it holds every entry,
/// so that a repair cut short at any point leaves the damaged file at `path`.
/// Installs the new database in `locked` under `name` and `key`, records the
/// report in the state and writes the repaired marker. `detail` is what reported
/// the damage (for the log). A repair that cannot finish leaves the file as it was
/// found, in its place (open again when it was open), and answers the failure.
[[nodiscard]] Result<DamageReport, StorageError> repair(platform::AppHandle& app, DbState::Locked& locked,
                                                        const std::filesystem::path& path, const std::string& name,
                                                        util::SecretBytes key, std::string_view detail);

/// Makes every repair's copy into the new database fail (tests of a repair that
/// cannot finish).
void fail_repair_copies(bool fail);

/// Runs `hook` in the middle of every repair's copy into the new database, its
/// rows written and not yet committed; none when empty. Tests of a repair cut short
/// read the folder there as a crash or a power cut would leave it.
void set_repair_copy_hook(std::function<void()> hook);

/// Replaces the damaged open database of `locked`: reads every entry that still
/// reads (through the connection's b-trees, then page by page from the file, so
/// that every entry on an intact leaf is found), closes the connection, sets the file and its side files aside under the name
/// storage_quarantine would choose (byte for byte, never deleted), with a new
/// database under the same key in its place holding the entries (copied in one
/// transaction, as `repair` does), and installs it. `detail` is what reported the
/// damage (for the log). A repair that cannot finish removes the new file, leaves
/// the damaged one in its place as it was found and opens it again; the failure is
/// answered.
[[nodiscard]] Result<DamageReport, StorageError> replace_damaged(platform::AppHandle& app, DbState::Locked& locked,
                                                                 std::string_view detail);

}  // namespace qarn_wallet_lib::security::storage::integrity
