#include "security/storage/sqlite.hpp"

#include "commands/errors.hpp"

#include <sqlcipher/sqlite3.h>

namespace qarn_wallet_lib::security::storage::sqlite {

std::string db_message(sqlite3* db) {
    return commands::errors::to_valid_utf8(db != nullptr ? sqlite3_errmsg(db) : "out of memory");
}

Connection::~Connection() {
    if (m_db != nullptr) sqlite3_close_v2(m_db);
}

Statement::Statement(sqlite3* db, std::string_view sql) {
    m_rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &m_stmt, nullptr);
}

Statement::~Statement() { sqlite3_finalize(m_stmt); }

bool Statement::ok() const noexcept { return m_rc == SQLITE_OK && m_stmt != nullptr; }

Reuse::~Reuse() {
    if (m_stmt == nullptr) return;
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

bool bind_view(sqlite3_stmt* stmt, int index, std::string_view text) {
    return sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8) == SQLITE_OK;
}

std::string_view column_view(sqlite3_stmt* stmt, int col) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
    return p == nullptr ? std::string_view()
                        : std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)));
}

std::string column_text(sqlite3_stmt* stmt, int col) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
    return p == nullptr ? std::string() : std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)));
}

bool exec(sqlite3* db, std::string_view sql) {
    return sqlite3_exec(db, std::string(sql).c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace qarn_wallet_lib::security::storage::sqlite
