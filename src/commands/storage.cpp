#include "commands/storage.hpp"

#include "commands/errors.hpp"
#include "security/storage/early_key.hpp"
#include "security/storage/pages.hpp"
#include "platform/log.hpp"
#include "security/fs_perms.hpp"
#include "util/unicode_text.hpp"

#include <argon2.h>
#include <sodium.h>
#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <set>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

namespace qarn_wallet_lib::commands::storage {

namespace fs = std::filesystem;
using errors::Result;
using errors::StorageError;
using security::storage::early_key::early_db_key;
using security::storage::early_key::EarlyDbKey;
using security::storage::pages::read_pages;
using security::storage::pages::unauthenticated_pages;
using security::storage::pages::PageRead;

namespace {

constexpr std::string_view TARGET = "qarn_wallet_lib::commands::storage";
constexpr std::string_view POISONED = "mutex poisoned: poisoned lock: another task failed inside";

/// The cipher settings, one batch of five statements (187 bytes).
constexpr std::string_view CIPHER_SETTINGS =
    "PRAGMA cipher_page_size = 4096;\n"
    "PRAGMA kdf_iter = 256000;\n"
    "PRAGMA cipher_hmac_algorithm = HMAC_SHA512;\n"
    "PRAGMA cipher_kdf_algorithm = PBKDF2_HMAC_SHA512;\n"
    "PRAGMA cipher_memory_security = ON;";
static_assert(CIPHER_SETTINGS.size() == 187);

constexpr std::string_view SCHEMA =
    "CREATE TABLE IF NOT EXISTS kv (k TEXT PRIMARY KEY, v TEXT NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER PRIMARY KEY, applied_at INTEGER NOT NULL);";

constexpr std::int64_t CURRENT_SCHEMA_VERSION = 1;

/// Every acknowledged write must survive a power cut or an OS crash. In rollback
/// mode the commit point is the deletion of the journal, and FULL (the library's
/// default) never flushes that deletion to the folder, so after a power loss the
/// journal can come back and roll the last acknowledged writes back. EXTRA also
/// syncs the folder after the deletion. (It is as durable in WAL mode, should a
/// file ever be in it.)
constexpr std::string_view DURABILITY = "PRAGMA synchronous = EXTRA;";

/// The first 16 bytes of a database file that SQLite wrote without a codec.
constexpr std::string_view PLAIN_HEADER{"SQLite format 3\0", 16};

Outcome fail(const StorageError& e) { return Outcome::fail(errors::storage_error_json(e)); }

std::string db_message(sqlite3* db) {
    return errors::to_valid_utf8(db != nullptr ? sqlite3_errmsg(db) : "out of memory");
}

/// A connection that closes itself unless it is handed on.
class Connection {
public:
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        if (m_db != nullptr) sqlite3_close_v2(m_db);
    }
    sqlite3*& get() noexcept { return m_db; }
    sqlite3* release() noexcept { return std::exchange(m_db, nullptr); }

private:
    sqlite3* m_db = nullptr;
};

/// A prepared statement, finalized on every path.
class Statement {
public:
    Statement(sqlite3* db, std::string_view sql) { m_rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &m_stmt, nullptr); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(m_stmt); }
    [[nodiscard]] bool ok() const noexcept { return m_rc == SQLITE_OK && m_stmt != nullptr; }
    [[nodiscard]] sqlite3_stmt* get() const noexcept { return m_stmt; }

private:
    sqlite3_stmt* m_stmt = nullptr;
    int m_rc = SQLITE_ERROR;
};

/// Resets a kept statement and drops its bindings when the command is done with it,
/// so that no bound text outlives the call and the next use starts clean.
class Reuse {
public:
    explicit Reuse(sqlite3_stmt* stmt) noexcept : m_stmt(stmt) {}
    Reuse(const Reuse&) = delete;
    Reuse& operator=(const Reuse&) = delete;
    ~Reuse() {
        if (m_stmt == nullptr) return;
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }

private:
    sqlite3_stmt* m_stmt;
};

/// Binds text that stays alive until the statement is reset (no copy is taken).
bool bind_view(sqlite3_stmt* stmt, int index, std::string_view text) {
    return sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8) == SQLITE_OK;
}

std::string_view column_view(sqlite3_stmt* stmt, int col) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
    return p == nullptr ? std::string_view() : std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)));
}

/// The text of each kept statement, in the order of DbState::Query.
constexpr std::array<std::string_view, DbState::QUERY_COUNT> QUERY_SQL = {
    "SELECT v FROM kv WHERE k = ?1",
    "INSERT INTO kv (k, v) VALUES (?1, ?2) ON CONFLICT(k) DO UPDATE SET v = excluded.v",
    "DELETE FROM kv WHERE k = ?1",
    "SELECT k FROM kv ORDER BY k",
};

std::string column_text(sqlite3_stmt* stmt, int col) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
    return p == nullptr ? std::string() : std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)));
}

bool exec(sqlite3* db, std::string_view sql) { return sqlite3_exec(db, std::string(sql).c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }

/// Accepted file names: "qarn.db", or "qarn-" with 8 lower-case hex digits and ".db".
bool accepted_db_name(std::string_view name) noexcept {
    if (name == "qarn.db") return true;
    if (name.size() != 16 || !name.starts_with("qarn-") || !name.ends_with(".db")) return false;
    return std::all_of(name.begin() + 5, name.begin() + 13,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string stamp_utc(std::chrono::system_clock::time_point now) {
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    if (now < std::chrono::system_clock::time_point{}) t = 0;
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::array<char, 32> buf{};
    const auto n = std::strftime(buf.data(), buf.size(), "%Y%m%d-%H%M%S", &tm);
    return std::string(buf.data(), n);
}

bool entry_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

Result<std::int64_t, StorageError> current_schema_version(sqlite3* db) {
    Statement st(db, "SELECT COALESCE(MAX(version), 0) FROM schema_version");
    if (!st.ok() || sqlite3_step(st.get()) != SQLITE_ROW) return StorageError::sqlite(db_message(db));
    return static_cast<std::int64_t>(sqlite3_column_int64(st.get(), 0));
}

Result<errors::Unit, StorageError> apply_migrations(sqlite3* db, std::int64_t current) {
    if (current >= CURRENT_SCHEMA_VERSION) return errors::Unit{};
    if (current < 0) return StorageError::migration("unknown migration version " + std::to_string(current + 1));
    // Version 1 has no statements of its own: the schema batch created its tables.
    Statement st(db, "INSERT INTO schema_version (version, applied_at) VALUES (?1, strftime('%s','now'))");
    if (!st.ok() || sqlite3_bind_int64(st.get(), 1, 1) != SQLITE_OK || sqlite3_step(st.get()) != SQLITE_DONE) {
        return StorageError::migration(db_message(db));
    }
    return errors::Unit{};
}

/// The 4.x library writes wrong-key diagnostics to standard error; the command's own
/// answer already says what happened, so they are discarded. The setting is global.
void silence_cipher_log(sqlite3* db) {
    static std::once_flag once;
    std::call_once(once, [db] { exec(db, "PRAGMA cipher_log = '/dev/null';"); });
}

Result<errors::Unit, StorageError> key_connection(sqlite3* db, util::SecretBytes key) {
    util::SecretString hex(errors::encode_hex(key.span()));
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
    return errors::Unit{};
}

/// The first read of the file: a wrong key or a damaged file fails here.
Result<errors::Unit, StorageError> prove_key(sqlite3* db) {
    Statement st(db, "SELECT count(*) FROM sqlite_master");
    int rc = st.ok() ? sqlite3_step(st.get()) : sqlite3_errcode(db);
    if (rc == SQLITE_ROW) return errors::Unit{};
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

std::string read_file_head(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string head(PLAIN_HEADER.size(), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return head;
}

Result<errors::Unit, StorageError> refuse_unencrypted(std::string_view why) {
    log::error(TARGET, "[storage] the database was not opened: {}", why);
    return StorageError::sqlite("the database was not opened: " + std::string(why));
}

Result<errors::Unit, StorageError> check_cipher_version(const std::optional<std::string>& version) {
    if (!version || version->empty()) return refuse_unencrypted("SQLCipher is not the database library answering");
    return errors::Unit{};
}

Result<errors::Unit, StorageError> check_file_head(std::string_view head) {
    if (head == PLAIN_HEADER) return refuse_unencrypted("the file is written without encryption");
    return errors::Unit{};
}

/// Runs `work(connection, statement)` under the state's lock with the connection's
/// kept statement for `query`; not_initialized without a connection. The statement
/// is reset and its bindings dropped when `work` returns.
///
/// A failure that says the file is damaged replaces it, still under the lock, with
/// a new database holding every entry that still reads (`replace_damaged`); the
/// command still answers its own failure, and the page, seeing it, finds the
/// replacement in the database status and repeats the call. A failed write is
/// logged once, and again when writes work again.
template <class F>
Outcome with_statement(platform::AppHandle& app, DbState::Query query, F work) {
    try {
        DbState::Locked locked(app.state<DbState>());
        if (locked.poisoned()) return fail(StorageError::sqlite(std::string(POISONED)));
        sqlite3* db = locked.connection();
        if (db == nullptr) return fail(StorageError::not_initialized());
        int code = SQLITE_OK;
        Outcome answer = [&] {
            sqlite3_stmt* stmt = locked.statement(query);
            if (stmt == nullptr) {
                code = sqlite3_extended_errcode(db);
                return fail(StorageError::sqlite(db_message(db)));
            }
            Reuse reuse(stmt);
            Outcome out = work(db, stmt);
            if (!out.is_ok()) code = sqlite3_extended_errcode(db);
            return out;
        }();
        const bool write = query == DbState::Query::Set || query == DbState::Query::Remove;
        if (write && locked.note_write(answer.is_ok())) {
            if (answer.is_ok()) {
                log::info(TARGET, "[storage] writes to {} are saved again", locked.state().name());
            } else {
                log::error(TARGET, "[storage] a write to {} failed ({}); changes are not saved until it works again",
                           locked.state().name(), sqlite3_errstr(code));
            }
        }
        if (!answer.is_ok() && is_damage_code(code)) {
            if (auto replaced = replace_damaged(app, locked, sqlite3_errstr(code)); !replaced.ok()) {
                log::error(TARGET, "[storage] the damaged database could not be replaced: {}",
                           errors::storage_error_json(replaced.error()).dump());
            }
        }
        return answer;
    } catch (const std::exception& e) {
        return fail(StorageError::sqlite(e.what()));
    }
}

/// Every entry of a damaged file that still reads, and every key it still lists.
struct Salvage {
    std::map<std::string, std::string> rows;
    std::set<std::string> keys;
    ~Salvage() {
        for (auto& [k, v] : rows) util::wipe(v);
    }
};

/// What still reads through the connection's b-trees: a scan of the table up to
/// its first damaged page, then a lookup of each key the index still lists.
void salvage_rows(sqlite3* db, Salvage& out) {
    std::set<std::string>& keys = out.keys;
    if (Statement scan(db, "SELECT k, v FROM kv"); scan.ok()) {
        while (sqlite3_step(scan.get()) == SQLITE_ROW) {
            std::string k = column_text(scan.get(), 0);
            keys.insert(k);
            out.rows.insert_or_assign(std::move(k), column_text(scan.get(), 1));
        }
    }
    if (Statement index(db, "SELECT k FROM kv INDEXED BY sqlite_autoindex_kv_1 ORDER BY k"); index.ok()) {
        while (sqlite3_step(index.get()) == SQLITE_ROW) keys.insert(column_text(index.get(), 0));
    }
    Statement lookup(db, "SELECT v FROM kv WHERE k = ?1");
    for (const auto& k : keys) {
        if (!lookup.ok() || out.rows.contains(k)) continue;
        sqlite3_reset(lookup.get());
        if (!bind_view(lookup.get(), 1, k)) continue;
        if (sqlite3_step(lookup.get()) == SQLITE_ROW) out.rows.emplace(k, column_text(lookup.get(), 0));
    }
    if (lookup.ok()) {
        sqlite3_reset(lookup.get());
        sqlite3_clear_bindings(lookup.get());
    }
}

/// The entries on the file's intact leaves, read page by page: a damaged root,
/// interior or first page no longer hides the leaves under it. Entries already
/// read through the connection stay as they are.
void salvage_pages(const fs::path& path, std::span<const std::uint8_t> key, Salvage& out) {
    PageRead pages = read_pages(path, key);
    for (auto& [k, v] : pages.rows) {
        if (!out.rows.contains(k)) out.rows.emplace(k, std::move(v));
    }
    out.keys.merge(pages.keys);
    for (const auto& [k, v] : out.rows) out.keys.insert(k);
}

/// The file beside a copy set aside by a repair, whose entries went into the new
/// database; it holds the repair's figures. Copies without one are files that did
/// not open at all.
constexpr std::string_view REPAIRED_SUFFIX = "-repaired";

void mark_repaired(const fs::path& folder, const DamageReport& report) {
    const fs::path marker = folder / (report.copy + std::string(REPAIRED_SUFFIX));
    security::fs_perms::create_private_file(marker);
    std::ofstream out(marker, std::ios::binary | std::ios::trunc);
    out << Json{{"entries", report.entries}, {"keys", report.keys}}.dump() << '\n';
}

/// The set-aside name of `main` for `stamp`: the first free one of name.unreadable-stamp, -2, -3, ...
std::string free_quarantine_name(const fs::path& main, std::string_view db_name, const std::string& stamp) {
    const std::string base = std::string(db_name) + ".unreadable-" + stamp;
    std::string chosen = base;
    for (std::uint64_t n = 2; entry_exists(main.parent_path() / chosen); ++n) chosen = base + "-" + std::to_string(n);
    return chosen;
}

/// Renames the side files, then the file itself, to `chosen` plus each one's suffix.
Result<errors::Unit, StorageError> rename_aside(const fs::path& main, const std::string& chosen) {
    for (std::string_view suffix : {"-journal", "-wal", "-shm", ""}) {
        const fs::path from = main.string() + std::string(suffix);
        if (!entry_exists(from)) continue;
        std::error_code ec;
        fs::rename(from, main.parent_path() / (chosen + std::string(suffix)), ec);
        if (ec) return StorageError::sqlite("quarantine " + errors::to_valid_utf8(from.string()) + ": " + ec.message());
    }
    return errors::Unit{};
}

}  // namespace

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
    std::lock_guard l(m_mutex);
    if (m_poisoned) return;
    close_connection();
}

void DbState::Locked::install(sqlite3* db, fs::path path, std::string name, util::SecretBytes key) noexcept {
    m_state.close_connection();
    ++m_state.m_generation;
    m_state.m_db = db;
    m_state.m_path = std::move(path);
    m_state.m_name = std::move(name);
    m_state.m_key = std::move(key);
}

bool DbState::Locked::note_write(bool ok) noexcept {
    const bool changed = m_state.m_writes_failing == ok;
    m_state.m_writes_failing = !ok;
    return changed;
}

std::optional<DamageReport> DbState::damage_report(std::string_view name) const {
    std::lock_guard l(m_reports_mutex);
    for (const auto& [n, report] : m_reports)
        if (n == name) return report;
    return std::nullopt;
}

void DbState::record_damage(const std::string& name, DamageReport report) {
    std::lock_guard l(m_reports_mutex);
    for (auto& [n, kept] : m_reports) {
        if (n == name) {
            kept = std::move(report);
            return;
        }
    }
    m_reports.emplace_back(name, std::move(report));
}

void DbState::Locked::close() noexcept { m_state.close_connection(); }

sqlite3_stmt* DbState::Locked::statement(Query query) noexcept {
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

std::vector<std::string> list_quarantined(const fs::path& folder, std::string_view prefix) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return names;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::string name = errors::to_valid_utf8(it->path().filename().string());
        if (!name.starts_with(prefix)) continue;
        if (name.ends_with("-wal") || name.ends_with("-shm") || name.ends_with("-journal")) continue;
        if (name.ends_with(REPAIRED_SUFFIX)) continue;
        names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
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
    const int rc = argon2id_hash_raw(3, 65536, 1, passphrase.view().data(), passphrase.size(), salt.data(),
                                     salt.size(), key.data(), key.size());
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
    if (!exec(conn.get(), SCHEMA)) {
        if (auto d = damaged()) return std::move(*d);
        return StorageError::sqlite(db_message(conn.get()));
    }
    auto version = current_schema_version(conn.get());
    if (!version.ok()) {
        if (auto d = damaged()) return std::move(*d);
        return version.error();
    }
    if (auto migrated = apply_migrations(conn.get(), version.value()); !migrated.ok()) {
        if (auto d = damaged()) return std::move(*d);
        return migrated.error();
    }
    // The schema is on disk by now, so the file has its first page: it must not be plain.
    if (auto head = check_file_head(probe.file_head(path)); !head.ok()) return head.error();
    return conn.release();
}

// ---------------------------------------------------------------------------
// Damage

bool is_damage_code(int code) noexcept {
    return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB;
}

namespace {

/// Sets the file at `path` aside and puts a new database in its place holding
/// every entry that still reads: through `locked`'s connection when one is open,
/// then page by page from the file itself. Installs the new database in `locked`.
Result<DamageReport, StorageError> repair(platform::AppHandle& app, DbState::Locked& locked, const fs::path& path,
                                          const std::string& name, util::SecretBytes key, std::string_view detail) {
    DbState& state = locked.state();
    Salvage salvage;
    if (locked.connection() != nullptr) salvage_rows(locked.connection(), salvage);
    locked.close();
    salvage_pages(path, key.span(), salvage);

    const std::string chosen = free_quarantine_name(path, name, stamp_utc(app.clock().wall_now()));
    if (auto moved = rename_aside(path, chosen); !moved.ok()) return moved.error();

    auto fresh = open_database(path, [&] { return Result<util::SecretBytes, StorageError>(key.clone()); });
    if (!fresh.ok()) return fresh.error();
    Connection conn;
    conn.get() = fresh.value();
    std::size_t copied = 0;
    {
        if (!exec(conn.get(), "BEGIN")) return StorageError::sqlite(db_message(conn.get()));
        Statement insert(conn.get(), QUERY_SQL[static_cast<std::size_t>(DbState::Query::Set)]);
        bool ok = insert.ok();
        for (auto it = salvage.rows.begin(); ok && it != salvage.rows.end(); ++it) {
            sqlite3_reset(insert.get());
            ok = bind_view(insert.get(), 1, it->first) && bind_view(insert.get(), 2, it->second) &&
                 sqlite3_step(insert.get()) == SQLITE_DONE;
            ++copied;
        }
        if (insert.ok()) sqlite3_reset(insert.get());
        if (!ok || !exec(conn.get(), "COMMIT")) {
            std::string why = db_message(conn.get());
            exec(conn.get(), "ROLLBACK");
            return StorageError::sqlite(why);
        }
    }
    locked.install(conn.release(), path, name, std::move(key));
    DamageReport report{chosen, copied, salvage.keys.size()};
    mark_repaired(path.parent_path(), report);
    std::string said(detail);
    std::replace(said.begin(), said.end(), '\n', ' ');
    log::warn(TARGET,
              "[storage] {} is damaged ({}); set aside as {} (not deleted), {} of {} entries copied into a new database",
              name, said, chosen, report.entries, report.keys);
    state.record_damage(name, report);
    return report;
}

std::atomic<std::int64_t> g_page_check_delay_ms{PAGE_CHECK_DELAY.count()};

/// Checks every page of the open database's file for damage, off the connection:
/// a page whose authentication fails is looked at again under the connection's
/// lock (no write is half done then) and, still failing, the file is repaired and
/// the main window told, so that the page writes back what it holds.
void check_pages(platform::AppHandle& app, std::uint64_t generation) {
    DbState& state = app.state<DbState>();
    fs::path path;
    util::SecretBytes key;
    {
        DbState::Locked locked(state);
        if (locked.poisoned() || locked.connection() == nullptr || state.generation() != generation) return;
        path = state.path();
        key = state.key_copy();
    }
    if (unauthenticated_pages(path, key.span()).empty()) {
        log::info(TARGET, "[storage] every page of {} is intact", path.filename().string());
        return;
    }
    DbState::Locked locked(state);
    if (locked.poisoned() || locked.connection() == nullptr || state.generation() != generation) return;
    const auto bad = unauthenticated_pages(path, key.span());
    if (bad.empty()) return;
    const std::string name = state.name();
    const std::string detail = "page " + std::to_string(bad.front()) + " fails its authentication; " +
                               std::to_string(bad.size()) + " damaged page(s)";
    auto repaired = repair(app, locked, path, name, std::move(key), detail);
    if (!repaired.ok()) {
        log::error(TARGET, "[storage] the damaged database could not be replaced: {}",
                   errors::storage_error_json(repaired.error()).dump());
        return;
    }
    const DamageReport& r = repaired.value();
    app.emit_to("main", DAMAGE_EVENT, Json{{"copy", r.copy}, {"entries", r.entries}, {"keys", r.keys}});
}

}  // namespace

void set_page_check_delay(std::chrono::milliseconds delay) { g_page_check_delay_ms.store(delay.count()); }

Result<DamageReport, StorageError> replace_damaged(platform::AppHandle& app, DbState::Locked& locked,
                                                   std::string_view detail) {
    DbState& state = locked.state();
    if (locked.connection() == nullptr) return StorageError::not_initialized();
    const fs::path path = state.path();
    const std::string name = state.name();
    return repair(app, locked, path, name, state.key_copy(), detail);
}

void schedule_page_check(platform::AppHandle& app) {
    std::uint64_t generation = 0;
    {
        DbState::Locked locked(app.state<DbState>());
        if (locked.connection() == nullptr) return;
        generation = locked.state().generation();
    }
    const auto at = app.clock().mono_now() + std::chrono::milliseconds(g_page_check_delay_ms.load());
    app.runtime().spawn_at(app.clock(), at, [&app, generation] {
        app.runtime().spawn_in_order([&app, generation] {
            try {
                check_pages(app, generation);
            } catch (const std::exception& e) {
                log::error(TARGET, "[storage] the page check failed: {}", e.what());
            }
        });
    });
}

// ---------------------------------------------------------------------------
// Commands

Outcome storage_init(platform::AppHandle& app, util::SecretString passphrase, std::string salt_hex, std::string db_name) {
    try {
        auto path = check_db_name(app, db_name);
        if (!path.ok()) return fail(path.error());
        auto salt = errors::decode_hex(salt_hex);
        if (!salt || salt->size() != 16) return fail(StorageError::invalid_path());

        {
        DbState::Locked locked(app.state<DbState>());
        if (locked.poisoned()) return fail(StorageError::sqlite(std::string(POISONED)));
        if (locked.connection() != nullptr) return fail(StorageError::already_initialized());

        util::SecretBytes kept;
        Integrity health;
        auto opened = open_database(path.value(), [&]() -> Result<util::SecretBytes, StorageError> {
            auto key = [&]() -> Result<util::SecretBytes, StorageError> {
                if (auto early = early_db_key().take(passphrase, *salt)) return std::move(*early);
                return derive_db_key(passphrase, *salt);
            }();
            if (key.ok()) kept = key.value().clone();
            return key;
        }, default_cipher_probe(), &health);
        passphrase.clear();
        if (!opened.ok()) {
            // A file whose first page is damaged fails the key check as a wrong key
            // would. Its other pages tell them apart: under this key they still
            // authenticate, or decrypt into well-formed entries.
            if (opened.error().kind != StorageError::Kind::InvalidKeyOrCorrupt || kept.empty() ||
                !read_pages(path.value(), kept.span()).key_fits()) {
                return fail(opened.error());
            }
            if (auto replaced = repair(app, locked, path.value(), db_name, std::move(kept), "its first page does not read");
                !replaced.ok()) {
                return fail(replaced.error());
            }
            return Outcome::ok(nullptr);
        }
        // Every page's authentication, before anything writes to the file, so that a
        // file damaged on disk is set aside exactly as it was found. It reads the file
        // once (milliseconds for a few megabytes) and always finishes.
        if (health.kind != Integrity::Kind::Damaged) {
            const auto bad = unauthenticated_pages(path.value(), kept.span());
            if (!bad.empty()) {
                health = Integrity{Integrity::Kind::Damaged, "page " + std::to_string(bad.front()) +
                                                                 " fails its authentication; " +
                                                                 std::to_string(bad.size()) + " damaged page(s)"};
            }
        }
        locked.install(opened.value(), path.value(), db_name, std::move(kept));
        if (health.kind == Integrity::Kind::Damaged) {
            if (auto replaced = replace_damaged(app, locked, health.detail); !replaced.ok()) return fail(replaced.error());
            return Outcome::ok(nullptr);
        }
        }
        // Pages that go bad on disk while the wallet runs may still read from the
        // cache: the file is checked again in the background once the first screen
        // is up.
        schedule_page_check(app);
        return Outcome::ok(nullptr);
    } catch (const std::exception& e) {
        return fail(StorageError::sqlite(e.what()));
    }
}

void storage_init(platform::AppHandle& app, util::SecretString passphrase, std::string salt_hex, std::string db_name,
                  Reply reply) {
    EarlyDbKey& early = early_db_key();
    if (early.settled()) {
        reply(storage_init(app, std::move(passphrase), std::move(salt_hex), std::move(db_name)));
        return;
    }
    struct Job {
        util::SecretString passphrase;
        std::string salt_hex;
        std::string db_name;
        Reply reply;
    };
    auto job = std::make_shared<Job>(Job{std::move(passphrase), std::move(salt_hex), std::move(db_name), std::move(reply)});
    early.when_settled([&app, job] {
        app.runtime().spawn([&app, job] {
            job->reply(storage_init(app, std::move(job->passphrase), std::move(job->salt_hex), std::move(job->db_name)));
        });
    });
}

Outcome storage_get(platform::AppHandle& app, std::string key) {
    return with_statement(app, DbState::Query::Get, [&](sqlite3* db, sqlite3_stmt* st) {
        if (!bind_view(st, 1, key)) return fail(StorageError::sqlite(db_message(db)));
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) return Outcome::ok(Json(errors::to_valid_utf8(column_view(st, 0))));
        if (rc == SQLITE_DONE) return Outcome::ok(nullptr);
        return fail(StorageError::sqlite(db_message(db)));
    });
}

Outcome storage_set(platform::AppHandle& app, std::string key, std::string value) {
    return with_statement(app, DbState::Query::Set, [&](sqlite3* db, sqlite3_stmt* st) {
        if (!bind_view(st, 1, key) || !bind_view(st, 2, value) || sqlite3_step(st) != SQLITE_DONE) {
            return fail(StorageError::sqlite(db_message(db)));
        }
        return Outcome::ok(nullptr);
    });
}

Outcome storage_remove(platform::AppHandle& app, std::string key) {
    return with_statement(app, DbState::Query::Remove, [&](sqlite3* db, sqlite3_stmt* st) {
        if (!bind_view(st, 1, key) || sqlite3_step(st) != SQLITE_DONE) return fail(StorageError::sqlite(db_message(db)));
        return Outcome::ok(nullptr);
    });
}

Outcome storage_all_keys(platform::AppHandle& app) {
    std::vector<std::string> keys;
    Outcome read = with_statement(app, DbState::Query::AllKeys, [&](sqlite3* db, sqlite3_stmt* st) {
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) keys.push_back(column_text(st, 0));
        if (rc != SQLITE_DONE) return fail(StorageError::sqlite(db_message(db)));
        return Outcome::ok(nullptr);
    });
    if (!read.is_ok()) return read;
    try {
        Json answer = Json::array();
        for (auto& k : keys) answer.push_back(errors::to_valid_utf8(k));
        return Outcome::ok(std::move(answer));
    } catch (const std::exception& e) {
        return fail(StorageError::sqlite(e.what()));
    }
}

Outcome storage_close(platform::AppHandle& app) {
    try {
        DbState::Locked locked(app.state<DbState>());
        if (locked.poisoned()) return fail(StorageError::sqlite(std::string(POISONED)));
        locked.close();
        return Outcome::ok(nullptr);
    } catch (const std::exception& e) {
        return fail(StorageError::sqlite(e.what()));
    }
}

Outcome storage_quarantine(platform::AppHandle& app, std::string db_name) {
    try {
        auto path = check_db_name(app, db_name);
        if (!path.ok()) return fail(path.error());
        const fs::path& main = path.value();

        // The lock stays held across the renames, so that no storage_init can open
        // the file while it is being moved away.
        DbState::Locked locked(app.state<DbState>());
        if (locked.poisoned()) return fail(StorageError::sqlite(std::string(POISONED)));
        locked.close();

        const std::string chosen = free_quarantine_name(main, db_name, stamp_utc(app.clock().wall_now()));
        if (auto moved = rename_aside(main, chosen); !moved.ok()) return fail(moved.error());
        log::warn(TARGET, "[storage] {} could not be opened with the stored credentials; set aside as {} (not deleted)",
                  db_name, chosen);
        return Outcome::ok(Json(chosen));
    } catch (const std::exception& e) {
        return fail(StorageError::sqlite(e.what()));
    }
}

Outcome storage_db_status(platform::AppHandle& app, std::string db_name) {
    try {
        auto path = check_db_name(app, db_name);
        if (!path.ok()) return fail(path.error());
        std::error_code ec;
        const bool exists = fs::exists(fs::status(path.value(), ec));
        Json answer = Json::object();
        answer["exists"] = exists;
        answer["quarantined"] = list_quarantined(path.value().parent_path(), db_name + ".unreadable-");
        // Beyond the two members, only when they apply: that the file is written
        // without encryption (so that the page can say which of its own files
        // failed), which set-aside copies a repair made (their entries went into
        // the new file: they are no failure to open), and what this process set
        // aside and replaced of it as damaged.
        if (exists && read_file_head(path.value()) == PLAIN_HEADER) answer["unencrypted"] = true;
        Json repaired = Json::array();
        for (const auto& copy : answer["quarantined"]) {
            if (entry_exists(path.value().parent_path() / (copy.get<std::string>() + std::string(REPAIRED_SUFFIX)))) {
                repaired.push_back(copy);
            }
        }
        if (!repaired.empty()) answer["repaired"] = std::move(repaired);
        if (auto report = app.state<DbState>().damage_report(db_name)) {
            answer["recovered"] = Json{{"copy", report->copy}, {"entries", report->entries}, {"keys", report->keys}};
        }
        return Outcome::ok(std::move(answer));
    } catch (const std::exception& e) {
        return fail(StorageError::sqlite(e.what()));
    }
}

// ---------------------------------------------------------------------------
// Browser-data reset

std::string BrowserDataReset::debug_form() const {
    switch (kind) {
        case Kind::NotRequested: return "NotRequested";
        case Kind::Removed: return "Removed";
        case Kind::NothingToRemove: return "NothingToRemove";
        case Kind::Failed: break;
    }
    return "Failed(\"" + errors::debug_escape(failure) + "\")";
}

Outcome storage_schedule_browser_data_reset(platform::AppHandle&, std::string_view caller_label) {
    try {
        // This platform never resets the web view's data; only the main window may ask.
        if (caller_label == "main") return Outcome::ok(false);
        log::warn(TARGET, "[storage] browser data reset refused for webview `{}`", caller_label);
        return fail(StorageError::forbidden());
    } catch (const std::exception&) {
        return fail(StorageError::forbidden());
    }
}

Outcome storage_last_browser_data_reset(platform::AppHandle& app) {
    try {
        const auto& recorded = app.state<BrowserDataResetOutcome>().outcome;
        if (recorded && recorded->kind == BrowserDataReset::Kind::Failed) return Outcome::ok(Json(recorded->failure));
        return Outcome::ok(nullptr);
    } catch (const std::exception&) {
        return Outcome::ok(nullptr);
    }
}

}  // namespace qarn_wallet_lib::commands::storage
