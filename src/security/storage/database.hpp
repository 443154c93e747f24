// The encrypted key-value database: its one open connection (the managed state),
// the name and place of its file, the key derivation, and the opening of a file
// under a key with the cipher checks that make sure nothing is ever written in
// the clear.
#pragma once

#include "commands/errors.hpp"
#include "platform/app.hpp"
#include "util/secure.hpp"
#include "util/thread_annotations.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qarn_wallet_lib::security::storage::database {

using commands::errors::Result;
using commands::errors::StorageError;

/// A damaged database that was set aside and replaced: the name of the set-aside
/// copy, how many entries still read and were copied into the new database, and
/// how many distinct keys the damaged file still showed (on intact leaves of the
/// table or of its key index).
struct DamageReport {
    std::string copy;
    std::size_t entries = 0;
    std::size_t keys = 0;
    bool operator==(const DamageReport&) const = default;
};

/// Managed state: the one open connection to the encrypted key-value database, or
/// none, with the statements prepared on it. Every use of the connection holds
/// the state's lock. Beside the connection it keeps the file's path and name and
/// a copy of its key, so that a file found damaged while open can be replaced by
/// a new one under the same key; the key is wiped when the connection closes.
class DbState {
public:
    /// The statements the commands run; each is prepared on its first use and kept
    /// until its connection closes.
    enum class Query { Get, Set, Remove, AllKeys };
    static constexpr std::size_t QUERY_COUNT = 4;

    DbState() = default;
    DbState(const DbState&) = delete;
    DbState& operator=(const DbState&) = delete;
    ~DbState();

    /// The exit hook: takes the connection out and closes it. A lock left broken by a
    /// failure while it was held leaves the connection alone.
    void close_at_exit() noexcept;

    /// Exclusive access to the slot: a live `Locked` holds the state's mutex, and
    /// everything the mutex guards is reached through it. A failure (exception)
    /// that escapes while a `Locked` is alive marks the lock broken for every
    /// later user.
    class QARN_SCOPED_CAPABILITY Locked {
    public:
        explicit Locked(DbState& state) QARN_ACQUIRE(state.m_mutex);
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;
        ~Locked() QARN_RELEASE();
        [[nodiscard]] bool poisoned() const noexcept {
            held();
            return m_state.m_poisoned;
        }
        [[nodiscard]] DbState& state() const noexcept { return m_state; }
        /// The open connection, or null.
        [[nodiscard]] sqlite3* connection() const noexcept {
            held();
            return m_state.m_db;
        }
        /// The path, name and key of the open connection (empty when none is open).
        [[nodiscard]] const std::filesystem::path& path() const noexcept {
            held();
            return m_state.m_path;
        }
        [[nodiscard]] const std::string& name() const noexcept {
            held();
            return m_state.m_name;
        }
        [[nodiscard]] util::SecretBytes key_copy() const {
            held();
            return m_state.m_key.clone();
        }
        /// Counts the connections installed and closed, so that work scheduled for one
        /// connection can tell it is still the one open.
        [[nodiscard]] std::uint64_t generation() const noexcept {
            held();
            return m_state.m_generation;
        }
        /// Puts an opened connection in the empty slot, with the path, the accepted
        /// name and the key it was opened with; the state owns them from now on.
        void install(sqlite3* db, std::filesystem::path path, std::string name, util::SecretBytes key) noexcept;
        /// Finalizes the connection's statements and closes it; nothing when none is open.
        void close() noexcept;
        /// The open connection's statement for `query`, reset and with no bindings,
        /// prepared on first use; null when it cannot be prepared or nothing is open.
        [[nodiscard]] sqlite3_stmt* statement(Query query) noexcept;
        /// Records the outcome of a write; answers true when it changes whether
        /// writes are failing (the first failure, the first success after failures).
        bool note_write(bool ok) noexcept;

    private:
        //! Tells the analysis what holds for as long as this object lives: the
        //! state's mutex is held (its constructor took it).
        void held() const noexcept QARN_THREAD_ANNOTATION(assert_capability(m_state.m_mutex)) {}

        DbState& m_state;
        util::MutexLock m_lock;
        int m_exceptions;
    };

    /// The last damaged copy of `name` that this process set aside and replaced, if any.
    /// Takes a lock of its own, never the connection's.
    [[nodiscard]] std::optional<DamageReport> damage_report(std::string_view name) const;
    void record_damage(const std::string& name, DamageReport report);

private:
    void close_connection() noexcept QARN_REQUIRES(m_mutex);

    util::Mutex m_mutex;
    sqlite3* m_db QARN_GUARDED_BY(m_mutex) = nullptr;
    std::filesystem::path m_path QARN_GUARDED_BY(m_mutex);
    std::string m_name QARN_GUARDED_BY(m_mutex);
    util::SecretBytes m_key QARN_GUARDED_BY(m_mutex);
    std::uint64_t m_generation QARN_GUARDED_BY(m_mutex) = 0;
    //! A write failed and none has worked since (for the log).
    bool m_writes_failing QARN_GUARDED_BY(m_mutex) = false;
    std::array<sqlite3_stmt*, QUERY_COUNT> m_statements QARN_GUARDED_BY(m_mutex){};
    bool m_poisoned QARN_GUARDED_BY(m_mutex) = false;
    //! Taken on its own, never with `m_mutex`.
    mutable util::Mutex m_reports_mutex;
    std::vector<std::pair<std::string, DamageReport>> m_reports QARN_GUARDED_BY(m_reports_mutex);
};

/// The text of each kept statement, in the order of DbState::Query.
inline constexpr std::array<std::string_view, DbState::QUERY_COUNT> QUERY_SQL = {
    "SELECT v FROM kv WHERE k = ?1",
    "INSERT INTO kv (k, v) VALUES (?1, ?2) ON CONFLICT(k) DO UPDATE SET v = excluded.v",
    "DELETE FROM kv WHERE k = ?1",
    "SELECT k FROM kv ORDER BY k",
};

/// The full path of an accepted database name in the local data folder (created
/// when missing): "qarn.db", or "qarn-" with 8 lower-case hex digits and ".db".
/// Any other name answers invalid_path; an unresolvable or uncreatable folder sqlite.
[[nodiscard]] Result<std::filesystem::path, StorageError> check_db_name(platform::AppHandle& app,
                                                                        std::string_view db_name);

/// The database key: Argon2id v0x13, 64 MiB, 3 passes, 1 lane, 32 bytes, over the
/// passphrase's bytes as received and the salt. Failure: kdf "argon2 failure: ...".
[[nodiscard]] Result<util::SecretBytes, StorageError> derive_db_key(const util::SecretString& passphrase,
                                                                    std::span<const std::uint8_t> salt);

/// What the cipher check of `open_database` reads: the answer of "PRAGMA
/// cipher_version" on the keyed connection (none when it gives no row), and the
/// first 16 bytes of the database file. Tests replace them to see the check refuse.
struct CipherProbe {
    std::function<std::optional<std::string>(sqlite3*)> cipher_version;
    std::function<std::string(const std::filesystem::path&)> file_head;
};
/// The probe that asks the connection and reads the file.
[[nodiscard]] const CipherProbe& default_cipher_probe();

/// The part of `storage_init` after the name, salt and state checks: opens or creates
/// the file, takes the key from `derive_key` (called once, after the file is open),
/// applies the key and the cipher settings, checks that SQLCipher is the library
/// answering, proves that the key reads the file, puts the durability setting in
/// force (synchronous EXTRA: an acknowledged write survives a power cut), brings the
/// schema up to date and checks that the file does not begin with the plain SQLite
/// header. A failed cipher check answers sqlite "the database was not opened: ...".
/// On failure the connection is closed and the file is left as it was. The caller
/// owns the returned connection.
///
/// With `health`, a file whose schema reads fail as damaged is answered as the open
/// connection with `health` Damaged, the file exactly as it was found.
struct Integrity;
[[nodiscard]] Result<sqlite3*, StorageError> open_database(
    const std::filesystem::path& path, const std::function<Result<util::SecretBytes, StorageError>()>& derive_key,
    const CipherProbe& probe = default_cipher_probe(), Integrity* health = nullptr);

/// The outcome of opening a file: Damaged when a read of its schema at open said
/// the file is damaged.
struct Integrity {
    enum class Kind { Intact, Damaged };
    Kind kind = Kind::Intact;
    std::string detail;  //!< Damaged: what the library reported
};

/// Whether an extended result code says the file is damaged (SQLITE_CORRUPT or
/// SQLITE_NOTADB).
[[nodiscard]] bool is_damage_code(int code) noexcept;

/// The first 16 bytes of a database file that SQLite wrote without a codec.
inline constexpr std::string_view PLAIN_HEADER{"SQLite format 3\0", 16};

/// Up to the first 16 bytes of the file at `path` (fewer for a shorter or unreadable file).
[[nodiscard]] std::string read_file_head(const std::filesystem::path& path);

}  // namespace qarn_wallet_lib::security::storage::database
