// Database files set aside: a file that does not open, or one found damaged and
// replaced, is renamed (byte for byte, never deleted) beside the original as
// "<name>.unreadable-<UTC stamp>", with its side files. A copy whose entries a
// repair carried into the new database has a "-repaired" file beside it.
#pragma once

#include "commands/errors.hpp"
#include "security/storage/database.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qarn_wallet_lib::security::storage::quarantine {

using commands::errors::Result;
using commands::errors::StorageError;
using commands::errors::Unit;

/// The suffix of the file beside a copy set aside by a repair, whose entries went
/// into the new database; it holds the repair's figures. Copies without one are
/// files that did not open at all.
inline constexpr std::string_view REPAIRED_SUFFIX = "-repaired";

/// The suffix of the file beside a damaged database in which a repair builds its
/// replacement ("qarn.db.repairing"); it takes the database's name only once it
/// holds every entry. One left over is what a repair cut short left behind.
inline constexpr std::string_view BUILDING_SUFFIX = ".repairing";

/// `now` in UTC as "YYYYMMDD-HHMMSS"; times before 1970 read as 1970.
[[nodiscard]] std::string stamp_utc(std::chrono::system_clock::time_point now);

/// Whether anything (a link included, unfollowed) is at `p`.
[[nodiscard]] bool entry_exists(const std::filesystem::path& p);

/// The set-aside name of `main` for `stamp`: the first free one of
/// name.unreadable-stamp, -2, -3, ...
[[nodiscard]] std::string free_quarantine_name(const std::filesystem::path& main, std::string_view db_name,
                                               const std::string& stamp);

/// Renames the side files, then the file itself, to `chosen` plus each one's
/// suffix, in the file's folder. Failure: sqlite "quarantine <path>: <why>", the
/// files renamed so far staying renamed.
[[nodiscard]] Result<Unit, StorageError> rename_aside(const std::filesystem::path& main, const std::string& chosen);

/// Sets the file at `main` and its side files aside as `rename_aside` does and puts
/// `replacement` (a closed database without side files) in its place, so that a
/// file stays at `main` throughout: the damaged one also takes its set-aside name
/// as a second link, and the replacement then takes `main` in one rename. Where the
/// file system has no links, the file is renamed aside and the replacement renamed
/// in right after. Failure: sqlite "quarantine <path>: <why>", with everything that
/// was moved put back.
[[nodiscard]] Result<Unit, StorageError> swap_in(const std::filesystem::path& main, const std::string& chosen,
                                                 const std::filesystem::path& replacement);

/// Deletes the database file at `main` and its side files: only ever a file the
/// wallet has just created, as a repair's replacement.
void remove_database(const std::filesystem::path& main);

/// Writes the repaired marker of `report.copy` in `folder`: {"entries", "keys"}.
void mark_repaired(const std::filesystem::path& folder, const database::DamageReport& report);

/// Names in `folder` that begin with `prefix`, without the "-wal", "-shm" and
/// "-journal" side files and the repaired markers, in ascending byte order; empty
/// when it cannot be listed.
[[nodiscard]] std::vector<std::string> list_quarantined(const std::filesystem::path& folder, std::string_view prefix);

}  // namespace qarn_wallet_lib::security::storage::quarantine
