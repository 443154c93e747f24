#include "security/storage/database.hpp"

#include "platform/log.hpp"
#include "security/fs_perms.hpp"
#include "security/storage/migrations.hpp"
#include "security/storage/sqlite.hpp"
#include "util/unicode_text.hpp"

#include <argon2.h>
#include <sodium.h>
#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <exception>
#include <fstream>
#include <system_error>
#include <utility>

namespace qarn_wallet_lib::security::storage::database {

namespace fs = std::filesystem;
using commands::errors::Unit;
using sqlite::column_text;
using sqlite::Connection;
using sqlite::db_message;
using sqlite::exec;
using sqlite::Statement;

namespace {

constexpr std::string_view TARGET = "qarn_wallet_lib::security::storage::database";

/// The cipher settings, one batch of five statements (187 bytes).
constexpr std::string_view CIPHER_SETTINGS =
    "PRAGMA cipher_page_size = 4096;\n"
    "PRAGMA kdf_iter = 256000;\n"
    "PRAGMA cipher_hmac_algorithm = HMAC_SHA512;\n"
    "PRAGMA cipher_kdf_algorithm = PBKDF2_HMAC_SHA512;\n"
    "PRAGMA cipher_memory_security = ON;";
static_assert(CIPHER_SETTINGS.size() == 187);

/// Every acknowledged write must survive a power cut or an OS crash. In rollback
/// mode the commit point is the deletion of the journal, and FULL (the library's
/// default) never flushes that deletion to the folder, so after a power loss the
/// journal can come back and roll the last acknowledged writes back. EXTRA also
/// syncs the folder after the deletion. (It is as durable in WAL mode, should a
/// file ever be in it.)
constexpr std::string_view DURABILITY = "PRAGMA synchronous = EXTRA;";

/// Accepted file names: "qarn.db", or "qarn-" with 8 lower-case hex digits and ".db".
bool accepted_db_name(std::string_view name) noexcept {
    if (name == "qarn.db") return true;
    if (name.size() != 16 || !name.starts_with("qarn-") || !name.ends_with(".db")) return false;
    return std::all_of(name.begin() + 5, name.begin() + 13,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

/// The 4.x library writes wrong-key diagnostics to standard error; the command's own
/// answer already says what happened, so they are discarded. The setting is global.
void silence_cipher_log(sqlite3* db) {
    static std::once_flag once;
    std::call_once(once, [db] { exec(db, "PRAGMA cipher_log = '/dev/null';"); });
}

Result<Unit, StorageError> key_connection(sqlite3* db, util::SecretBytes key) {
    util::SecretString hex(commands::errors::encode_hex(key.span()));
    key.clear();
    util::SecretString statement;
    statement.mut().reserve(16 + hex.size() + 4);
    statement.mut() += "PRAGMA key = \"x'";
    statement.mut() += hex.view();
    statement.mut() += "'\";";
    hex.clear();
    const bool keyed = sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    statement.clear();
    if (!keyed) return StorageError::invalid_key_or_corrupt();
    if (!exec(db, CIPHER_SETTINGS)) return StorageError::sqlite(db_message(db));
    return Unit{};
}

/// The first read of the file: a wrong key or a damaged file fails here.
Result<Unit, StorageError> prove_key(sqlite3* db) {
    Statement st(db, "SELECT count(*) FROM sqlite_master");
    int rc = st.ok() ? sqlite3_step(st.get()) : sqlite3_errcode(db);
    if (rc == SQLITE_ROW) return Unit{};
    if (rc == SQLITE_DONE) return StorageError::invalid_key_or_corrupt();
    switch (rc & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_READONLY:
        case SQLITE_IOERR:
        case SQLITE_FULL:
        case SQLITE_CANTOPEN: return StorageError::sqlite(db_message(db));
        default: return StorageError::invalid_key_or_corrupt();
    }
}

std::optional<std::string> query_cipher_version(sqlite3* db) {
    Statement st(db, "PRAGMA cipher_version");
    if (!st.ok() || sqlite3_step(st.get()) != SQLITE_ROW) return std::nullopt;
    return column_text(st.get(), 0);
}

Result<Unit, StorageError> refuse_unencrypted(std::string_view why) {
    log::error(TARGET, "[storage] the database was not opened: {}", why);
    return StorageError::sqlite("the database was not opened: " + std::string(why));
}

Result<Unit, StorageError> check_cipher_version(const std::optional<std::string>& version) {
    if (!version || version->empty()) return refuse_unencrypted("SQLCipher is not the database library answering");
    return Unit{};
}

Result<Unit, StorageError> check_file_head(std::string_view head) {
    if (head == PLAIN_HEADER) return refuse_unencrypted("the file is written without encryption");
    return Unit{};
}

}  // namespace

std::string read_file_head(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string head(PLAIN_HEADER.size(), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return head;
}

// ---------------------------------------------------------------------------
// DbState

DbState::~DbState() { close_connection(); }

void DbState::close_connection() noexcept {
    ++m_generation;
    for (auto& stmt : m_statements) sqlite3_finalize(std::exchange(stmt, nullptr));
    if (sqlite3* db = std::exchange(m_db, nullptr)) sqlite3_close_v2(db);
    m_key = util::SecretBytes();
    m_path.clear();
    m_name.clear();
    m_writes_failing = false;
}

void DbState::close_at_exit() noexcept {
    util::MutexLock l(m_mutex);
    if (m_poisoned) return;
    close_connection();
}

void DbState::Locked::install(sqlite3* db, fs::path path, std::string name, util::SecretBytes key) noexcept {
    held();
    m_state.close_connection();
    ++m_state.m_generation;
    m_state.m_db = db;
    m_state.m_path = std::move(path);
    m_state.m_name = std::move(name);
    m_state.m_key = std::move(key);
}

bool DbState::Locked::note_write(bool ok) noexcept {
    held();
    const bool changed = m_state.m_writes_failing == ok;
    m_state.m_writes_failing = !ok;
    return changed;
}

std::optional<DamageReport> DbState::damage_report(std::string_view name) const {
    util::MutexLock l(m_reports_mutex);
    for (const auto& [n, report] : m_reports)
        if (n == name) return report;
    return std::nullopt;
}

void DbState::record_damage(const std::string& name, DamageReport report) {
    util::MutexLock l(m_reports_mutex);
    for (auto& [n, kept] : m_reports) {
        if (n == name) {
            kept = std::move(report);
            return;
        }
    }
    m_reports.emplace_back(name, std::move(report));
}

void DbState::Locked::close() noexcept {
    held();
    m_state.close_connection();
}

sqlite3_stmt* DbState::Locked::statement(Query query) noexcept {
    held();
    if (m_state.m_db == nullptr) return nullptr;
    sqlite3_stmt*& slot = m_state.m_statements[static_cast<std::size_t>(query)];
    if (slot == nullptr) {
        const std::string_view sql = QUERY_SQL[static_cast<std::size_t>(query)];
        if (sqlite3_prepare_v3(m_state.m_db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &slot,
                               nullptr) != SQLITE_OK) {
            sqlite3_finalize(std::exchange(slot, nullptr));
        }
    }
    return slot;
}

DbState::Locked::Locked(DbState& state)
    : m_state(state), m_lock(state.m_mutex), m_exceptions(std::uncaught_exceptions()) {}

DbState::Locked::~Locked() {
    held();
    if (std::uncaught_exceptions() > m_exceptions) m_state.m_poisoned = true;
}

// ---------------------------------------------------------------------------
// Names and folders

Result<fs::path, StorageError> check_db_name(platform::AppHandle& app, std::string_view name) {
    if (util::trim_unicode_white_space(name).empty()) return StorageError::invalid_path();
    if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) {
        return StorageError::invalid_path();
    }
    if (name.find("..") != std::string_view::npos) return StorageError::invalid_path();
    if (name.front() == '.') return StorageError::invalid_path();
    if (!accepted_db_name(name)) return StorageError::invalid_path();
    if (fs::path(name).filename().string() != name) return StorageError::invalid_path();

    const auto folder = app.local_data_dir();
    if (!folder) return StorageError::sqlite("app_local_data_dir: no local data folder could be resolved");
    std::error_code ec;
    fs::create_directories(*folder, ec);
    if (ec) return StorageError::sqlite("create_dir_all: " + ec.message());
    return *folder / std::string(name);
}

// ---------------------------------------------------------------------------
// Opening

Result<util::SecretBytes, StorageError> derive_db_key(const util::SecretString& passphrase,
                                                      std::span<const std::uint8_t> salt) {
    util::SecretBytes key(32);
    // One lane, so libsodium's vectorised Argon2id gives the reference
    // implementation's bytes in about half the time; the key derivation sits on
    // the page's start-up path. Salts of another length go to libargon2.
    if (salt.size() == crypto_pwhash_argon2id_SALTBYTES && sodium_init() >= 0) {
        if (crypto_pwhash_argon2id(key.data(), key.size(), passphrase.view().data(), passphrase.size(), salt.data(), 3,
                                   std::size_t{65536} * 1024u, crypto_pwhash_ALG_ARGON2ID13) != 0) {
            key.clear();
            return StorageError::kdf("argon2 failure: Memory allocation error");
        }
        return key;
    }
    const int rc = argon2id_hash_raw(3, 65536, 1, passphrase.view().data(), passphrase.size(), salt.data(), salt.size(),
                                     key.data(), key.size());
    if (rc != ARGON2_OK) {
        key.clear();
        return StorageError::kdf(std::string("argon2 failure: ") + argon2_error_message(rc));
    }
    return key;
}

const CipherProbe& default_cipher_probe() {
    static const CipherProbe probe{query_cipher_version, read_file_head};
    return probe;
}

Result<sqlite3*, StorageError> open_database(const fs::path& path,
                                             const std::function<Result<util::SecretBytes, StorageError>()>& derive_key,
                                             const CipherProbe& probe, Integrity* health) {
    Connection conn;
    security::fs_perms::create_private_file(path);  // owner-only before SQLite writes a byte
    if (sqlite3_open_v2(path.c_str(), &conn.get(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        return StorageError::sqlite(db_message(conn.get()));
    }
    silence_cipher_log(conn.get());
    if (sqlite3_busy_timeout(conn.get(), 5000) != SQLITE_OK) return StorageError::sqlite(db_message(conn.get()));
    auto key = derive_key();
    if (!key.ok()) return key.error();
    if (auto keyed = key_connection(conn.get(), std::move(key.value())); !keyed.ok()) return keyed.error();
    // The process also carries the plain SQLite library (the web engine's), under the
    // same symbol names. Should it ever be the one answering, the key statement is
    // ignored and the file would be written in the clear: stop before anything is.
    if (auto cipher = check_cipher_version(probe.cipher_version(conn.get())); !cipher.ok()) return cipher.error();
    if (auto proved = prove_key(conn.get()); !proved.ok()) return proved.error();
    // A damaged page of the schema fails one of these reads: the file is handed
    // back as damaged, exactly as it was found (nothing was written yet).
    const auto damaged = [&]() -> std::optional<Result<sqlite3*, StorageError>> {
        if (health == nullptr || !is_damage_code(sqlite3_extended_errcode(conn.get()))) return std::nullopt;
        *health = Integrity{Integrity::Kind::Damaged, db_message(conn.get())};
        return Result<sqlite3*, StorageError>(conn.release());
    };
    if (!exec(conn.get(), DURABILITY)) return StorageError::sqlite(db_message(conn.get()));
    if (!migrations::create_schema(conn.get())) {
        if (auto d = damaged()) return std::move(*d);
        return StorageError::sqlite(db_message(conn.get()));
    }
    auto version = migrations::current_schema_version(conn.get());
    if (!version.ok()) {
        if (auto d = damaged()) return std::move(*d);
        return version.error();
    }
    if (auto migrated = migrations::apply_migrations(conn.get(), version.value()); !migrated.ok()) {
        if (auto d = damaged()) return std::move(*d);
        return migrated.error();
    }
    // The schema is on disk by now, so the file has its first page: it must not be plain.
    if (auto head = check_file_head(probe.file_head(path)); !head.ok()) return head.error();
    return conn.release();
}

// ---------------------------------------------------------------------------
// Damage

bool is_damage_code(int code) noexcept { return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB; }

}  // namespace qarn_wallet_lib::security::storage::database
