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

/// Deletes the database file at `main` and its side files: only ever a file the
/// wallet has just created in place of one set aside.
void remove_database(const std::filesystem::path& main);

/// Renames the set-aside `chosen` and its side files back to `main`, undoing
/// `rename_aside` (what it renamed so far, or all of it).
void put_back(const std::filesystem::path& main, const std::string& chosen);

/// Writes the repaired marker of `report.copy` in `folder`: {"entries", "keys"}.
void mark_repaired(const std::filesystem::path& folder, const database::DamageReport& report);

/// Names in `folder` that begin with `prefix`, without the "-wal", "-shm" and
/// "-journal" side files and the repaired markers, in ascending byte order; empty
/// when it cannot be listed.
[[nodiscard]] std::vector<std::string> list_quarantined(const std::filesystem::path& folder, std::string_view prefix);

}  // namespace qarn_wallet_lib::security::storage::quarantine
