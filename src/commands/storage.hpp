// Storage commands: the encrypted key-value database and the browser-data reset.
// Each function is one command body: it never throws, and answers its result or
// its error value through the returned Outcome.
#pragma once

#include "commands/command.hpp"
#include "commands/errors.hpp"
#include "platform/app.hpp"

#include "util/secure.hpp"

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qarn_wallet_lib::commands::storage {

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

    /// Exclusive access to the slot. A failure (exception) that escapes while a
    /// `Locked` is alive marks the lock broken for every later user.
    class Locked {
    public:
        explicit Locked(DbState& state);
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;
        ~Locked();
        [[nodiscard]] bool poisoned() const noexcept { return m_state.m_poisoned; }
        [[nodiscard]] DbState& state() const noexcept { return m_state; }
        /// The open connection, or null.
        [[nodiscard]] sqlite3* connection() const noexcept { return m_state.m_db; }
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
        DbState& m_state;
        std::unique_lock<std::mutex> m_lock;
        int m_exceptions;
    };

    /// The path, name and key of the open connection (empty when none is open).
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return m_path; }
    [[nodiscard]] const std::string& name() const noexcept { return m_name; }
    [[nodiscard]] util::SecretBytes key_copy() const { return m_key.clone(); }
    /// Counts the connections installed and closed, so that work scheduled for one
    /// connection can tell it is still the one open.
    [[nodiscard]] std::uint64_t generation() const noexcept { return m_generation; }

    /// The last damaged copy of `name` that this process set aside and replaced, if any.
    /// Takes a lock of its own, never the connection's.
    [[nodiscard]] std::optional<DamageReport> damage_report(std::string_view name) const;
    void record_damage(const std::string& name, DamageReport report);

private:
    void close_connection() noexcept;

    std::mutex m_mutex;
    sqlite3* m_db = nullptr;
    std::filesystem::path m_path;
    std::string m_name;
    util::SecretBytes m_key;
    std::uint64_t m_generation = 0;
    bool m_writes_failing = false;  //!< a write failed and none has worked since (for the log)
    mutable std::mutex m_reports_mutex;
    std::vector<std::pair<std::string, DamageReport>> m_reports;
    std::array<sqlite3_stmt*, QUERY_COUNT> m_statements{};
    bool m_poisoned = false;
};

/// One outcome of a browser-data reset at launch.
struct BrowserDataReset {
    enum class Kind { NotRequested, Removed, NothingToRemove, Failed };
    Kind kind = Kind::NotRequested;
    std::string failure;  //!< Failed only: why

    /// "NotRequested", "Removed", "NothingToRemove" or `Failed("<text>")` with the
    /// text's double quotes, backslashes and control characters escaped.
    [[nodiscard]] std::string debug_form() const;
};

/// Managed state: the outcome of a browser-data reset at launch. This platform never
/// performs one, so start-up registers it with nothing recorded.
struct BrowserDataResetOutcome {
    std::optional<BrowserDataReset> outcome;
};

/// The full path of an accepted database name in the local data folder (created
/// when missing): "qarn.db", or "qarn-" with 8 lower-case hex digits and ".db".
/// Any other name answers invalid_path; an unresolvable or uncreatable folder sqlite.
[[nodiscard]] errors::Result<std::filesystem::path, errors::StorageError> check_db_name(platform::AppHandle& app,
                                                                                        std::string_view db_name);

/// Names in `folder` that begin with `prefix`, without the "-wal", "-shm" and
/// "-journal" side files, in ascending byte order; empty when it cannot be listed.
[[nodiscard]] std::vector<std::string> list_quarantined(const std::filesystem::path& folder, std::string_view prefix);

/// The database key: Argon2id v0x13, 64 MiB, 3 passes, 1 lane, 32 bytes, over the
/// passphrase's bytes as received and the salt. Failure: kdf "argon2 failure: ...".
[[nodiscard]] errors::Result<util::SecretBytes, errors::StorageError> derive_db_key(
    const util::SecretString& passphrase, std::span<const std::uint8_t> salt);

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
[[nodiscard]] errors::Result<sqlite3*, errors::StorageError> open_database(
    const std::filesystem::path& path,
    const std::function<errors::Result<util::SecretBytes, errors::StorageError>()>& derive_key,
    const CipherProbe& probe = default_cipher_probe(), Integrity* health = nullptr);

/// The outcome of opening a file: Damaged when a read of its schema at open said
/// the file is damaged.
struct Integrity {
    enum class Kind { Intact, Damaged };
    Kind kind = Kind::Intact;
    std::string detail;  //!< Damaged: what the library reported
};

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

/// Whether an extended result code says the file is damaged (SQLITE_CORRUPT or
/// SQLITE_NOTADB).
[[nodiscard]] bool is_damage_code(int code) noexcept;

/// Replaces the damaged open database of `locked`: reads every entry that still
/// reads (through the connection's b-trees, then page by page from the file, so
/// that every entry on an intact leaf is found), closes the connection, sets the file and its side files aside under the name
/// storage_quarantine would choose (renamed, byte for byte, never deleted), creates
/// a new database at the same path under the same key, copies the entries into it
/// in one transaction and installs it. `detail` is what reported the damage (for the
/// log). On failure the state is left closed and the damaged copy stays set aside.
[[nodiscard]] errors::Result<DamageReport, errors::StorageError> replace_damaged(platform::AppHandle& app,
                                                                               DbState::Locked& locked,
                                                                               std::string_view detail);

/// Opens the database now. The key derived ahead at start (`early_db_key`) is used
/// when it was derived from exactly this passphrase and salt; else the key is
/// derived here.
[[nodiscard]] Outcome storage_init(platform::AppHandle& app, util::SecretString passphrase, std::string salt_hex, std::string db_name);
/// The command: as above, but while the key is still being derived ahead it waits
/// for that without holding a thread and then runs as a runtime task. Answers
/// through `reply`.
void storage_init(platform::AppHandle& app, util::SecretString passphrase, std::string salt_hex, std::string db_name,
                  Reply reply);
[[nodiscard]] Outcome storage_get(platform::AppHandle& app, std::string key);
[[nodiscard]] Outcome storage_set(platform::AppHandle& app, std::string key, std::string value);
[[nodiscard]] Outcome storage_remove(platform::AppHandle& app, std::string key);
[[nodiscard]] Outcome storage_all_keys(platform::AppHandle& app);
[[nodiscard]] Outcome storage_close(platform::AppHandle& app);
[[nodiscard]] Outcome storage_quarantine(platform::AppHandle& app, std::string db_name);
[[nodiscard]] Outcome storage_db_status(platform::AppHandle& app, std::string db_name);
/// Synchronous; `caller_label` is the calling web view.
[[nodiscard]] Outcome storage_schedule_browser_data_reset(platform::AppHandle& app, std::string_view caller_label);
/// Synchronous.
[[nodiscard]] Outcome storage_last_browser_data_reset(platform::AppHandle& app);

}  // namespace qarn_wallet_lib::commands::storage
