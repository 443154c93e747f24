// The schema of the encrypted key-value database and its migrations: the tables,
// the version the file records, and the steps that bring an older file up to date.
#pragma once

#include "commands/errors.hpp"

#include <cstdint>
#include <string_view>

struct sqlite3;

namespace qarn_wallet_lib::security::storage::migrations {

using commands::errors::Result;
using commands::errors::StorageError;
using commands::errors::Unit;

/// The tables: kv (k TEXT PRIMARY KEY, v TEXT NOT NULL) and schema_version.
inline constexpr std::string_view SCHEMA =
    "CREATE TABLE IF NOT EXISTS kv (k TEXT PRIMARY KEY, v TEXT NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER PRIMARY KEY, applied_at INTEGER NOT NULL);";

/// The version this build writes and reads.
inline constexpr std::int64_t CURRENT_SCHEMA_VERSION = 1;

/// Runs SCHEMA on the keyed connection; false when a statement failed (the
/// connection's error says why).
[[nodiscard]] bool create_schema(sqlite3* db);

/// The highest version the file records (0 for a new file). Failure: sqlite with
/// the connection's message.
[[nodiscard]] Result<std::int64_t, StorageError> current_schema_version(sqlite3* db);

/// Applies every migration after `current` up to CURRENT_SCHEMA_VERSION, recording
/// each; nothing when the file is current or newer. Failure: migration with the
/// connection's message, or "unknown migration version N" for a negative `current`.
[[nodiscard]] Result<Unit, StorageError> apply_migrations(sqlite3* db, std::int64_t current);

}  // namespace qarn_wallet_lib::security::storage::migrations
