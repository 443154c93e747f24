#include "security/storage/migrations.hpp"

#include "security/storage/sqlite.hpp"

#include <sqlcipher/sqlite3.h>

#include <string>

namespace qarn_wallet_lib::security::storage::migrations {

using sqlite::db_message;
using sqlite::Statement;

bool create_schema(sqlite3* db) { return sqlite::exec(db, SCHEMA); }

Result<std::int64_t, StorageError> current_schema_version(sqlite3* db) {
    Statement st(db, "SELECT COALESCE(MAX(version), 0) FROM schema_version");
    if (!st.ok() || sqlite3_step(st.get()) != SQLITE_ROW) return StorageError::sqlite(db_message(db));
    return static_cast<std::int64_t>(sqlite3_column_int64(st.get(), 0));
}

Result<Unit, StorageError> apply_migrations(sqlite3* db, std::int64_t current) {
    if (current >= CURRENT_SCHEMA_VERSION) return Unit{};
    if (current < 0) return StorageError::migration("unknown migration version " + std::to_string(current + 1));
    // Version 1 has no statements of its own: the schema batch created its tables.
    Statement st(db, "INSERT INTO schema_version (version, applied_at) VALUES (?1, strftime('%s','now'))");
    if (!st.ok() || sqlite3_bind_int64(st.get(), 1, 1) != SQLITE_OK || sqlite3_step(st.get()) != SQLITE_DONE) {
        return StorageError::migration(db_message(db));
    }
    return Unit{};
}

}  // namespace qarn_wallet_lib::security::storage::migrations
