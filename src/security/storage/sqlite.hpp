// Small owners of SQLite handles for the encrypted store: a connection that closes
// itself, a statement finalized on every path, and the text helpers every reader of
// the key-value table uses. Nothing here knows the schema or the key.
#pragma once

#include <string>
#include <string_view>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace qarn_wallet_lib::security::storage::sqlite {

/// The connection's last error message as valid UTF-8 ("out of memory" for a null connection).
[[nodiscard]] std::string db_message(sqlite3* db);

/// A connection that closes itself unless it is handed on.
class Connection {
public:
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();
    sqlite3*& get() noexcept { return m_db; }
    sqlite3* release() noexcept { return std::exchange(m_db, nullptr); }

private:
    sqlite3* m_db = nullptr;
};

/// A prepared statement, finalized on every path.
class Statement {
public:
    Statement(sqlite3* db, std::string_view sql);
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();
    [[nodiscard]] bool ok() const noexcept;
    [[nodiscard]] sqlite3_stmt* get() const noexcept { return m_stmt; }

private:
    sqlite3_stmt* m_stmt = nullptr;
    int m_rc;
};

/// Resets a kept statement and drops its bindings when the command is done with it,
/// so that no bound text outlives the call and the next use starts clean.
class Reuse {
public:
    explicit Reuse(sqlite3_stmt* stmt) noexcept : m_stmt(stmt) {}
    Reuse(const Reuse&) = delete;
    Reuse& operator=(const Reuse&) = delete;
    ~Reuse();

private:
    sqlite3_stmt* m_stmt;
};

/// Binds text that stays alive until the statement is reset (no copy is taken).
[[nodiscard]] bool bind_view(sqlite3_stmt* stmt, int index, std::string_view text);
/// The column's text, borrowed until the statement steps or resets.
[[nodiscard]] std::string_view column_view(sqlite3_stmt* stmt, int col);
/// The column's text, copied.
[[nodiscard]] std::string column_text(sqlite3_stmt* stmt, int col);
/// Runs `sql` (one or more statements) and tells whether all of them succeeded.
bool exec(sqlite3* db, std::string_view sql);

}  // namespace qarn_wallet_lib::security::storage::sqlite
