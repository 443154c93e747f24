#include "security/storage/integrity.hpp"

#include "commands/command.hpp"
#include "platform/log.hpp"
#include "security/storage/pages.hpp"
#include "security/storage/quarantine.hpp"
#include "security/storage/sqlite.hpp"
#include "util/thread_annotations.hpp"

#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <set>
#include <utility>

namespace qarn_wallet_lib::security::storage::integrity {

namespace fs = std::filesystem;
using commands::Json;
using pages::PageRead;
using pages::read_pages;
using pages::unauthenticated_pages;
using quarantine::free_quarantine_name;
using quarantine::mark_repaired;
using quarantine::stamp_utc;
using sqlite::bind_view;
using sqlite::column_text;
using sqlite::Connection;
using sqlite::db_message;
using sqlite::exec;
using sqlite::Statement;

namespace {

constexpr std::string_view TARGET = "qarn_wallet_lib::security::storage::integrity";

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

std::atomic<std::int64_t> g_page_check_delay_ms{PAGE_CHECK_DELAY.count()};
std::atomic<bool> g_fail_copies{false};

util::Mutex g_copy_hook_mutex;
std::function<void()> g_copy_hook QARN_GUARDED_BY(g_copy_hook_mutex);

void run_copy_hook() {
    std::function<void()> hook;
    {
        util::MutexLock lock(g_copy_hook_mutex);
        hook = g_copy_hook;
    }
    if (hook) hook();
}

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
        if (locked.poisoned() || locked.connection() == nullptr || locked.generation() != generation) return;
        path = locked.path();
        key = locked.key_copy();
    }
    if (unauthenticated_pages(path, key.span()).empty()) {
        log::info(TARGET, "[storage] every page of {} is intact", path.filename().string());
        return;
    }
    DbState::Locked locked(state);
    if (locked.poisoned() || locked.connection() == nullptr || locked.generation() != generation) return;
    const auto detail = damaged_pages(path, key.span());
    if (!detail) return;
    const std::string name = locked.name();
    auto repaired = repair(app, locked, path, name, std::move(key), *detail);
    if (!repaired.ok()) {
        log::error(TARGET, "[storage] the damaged database could not be replaced and stays as it was: {}",
                   commands::errors::storage_error_json(repaired.error()).dump());
        return;
    }
    const DamageReport& r = repaired.value();
    app.emit_to("main", DAMAGE_EVENT, Json{{"copy", r.copy}, {"entries", r.entries}, {"keys", r.keys}});
}

}  // namespace

std::optional<std::string> damaged_pages(const fs::path& path, std::span<const std::uint8_t> key) {
    const auto bad = unauthenticated_pages(path, key);
    if (bad.empty()) return std::nullopt;
    return "page " + std::to_string(bad.front()) + " fails its authentication; " + std::to_string(bad.size()) +
           " damaged page(s)";
}

Result<DamageReport, StorageError> repair(platform::AppHandle& app, DbState::Locked& locked, const fs::path& path,
                                          const std::string& name, util::SecretBytes key, std::string_view detail) {
    DbState& state = locked.state();
    const bool was_open = locked.connection() != nullptr;
    Salvage salvage;
    if (was_open) salvage_rows(locked.connection(), salvage);
    locked.close();
    salvage_pages(path, key.span(), salvage);

    // The new database is built beside the damaged file and takes its name only once
    // it holds every entry, so that a repair cut short (a failure, the process
    // killed, a power cut) leaves the file as it was found, in its place, to be
    // repaired again: a new database left half filled (or empty) at the path would
    // open next time as if it were the wallet's, and what still reads would stay
    // behind in the copy. A database that was open is opened again, so the running
    // page keeps what still reads.
    const fs::path building = path.parent_path() / (name + std::string(quarantine::BUILDING_SUFFIX));
    const auto with_key = [&] { return Result<util::SecretBytes, StorageError>(key.clone()); };
    const auto undo = [&](const StorageError& why) -> Result<DamageReport, StorageError> {
        quarantine::remove_database(building);
        if (was_open) {
            auto again = database::open_database(path, with_key);
            if (again.ok()) locked.install(again.value(), path, name, key.clone());
        }
        return why;
    };
    quarantine::remove_database(building);  // what a repair cut short left behind
    auto fresh = database::open_database(building, with_key);
    if (!fresh.ok()) return undo(fresh.error());
    std::size_t copied = 0;
    {
        Connection conn;
        conn.get() = fresh.value();
        const bool failing = g_fail_copies.load();
        bool ok = !failing && exec(conn.get(), "BEGIN");
        if (ok) {
            Statement insert(conn.get(), database::QUERY_SQL[static_cast<std::size_t>(DbState::Query::Set)]);
            ok = insert.ok();
            for (auto it = salvage.rows.begin(); ok && it != salvage.rows.end(); ++it) {
                sqlite3_reset(insert.get());
                ok = bind_view(insert.get(), 1, it->first) && bind_view(insert.get(), 2, it->second) &&
                     sqlite3_step(insert.get()) == SQLITE_DONE;
                ++copied;
            }
            if (insert.ok()) sqlite3_reset(insert.get());
            if (ok) run_copy_hook();
        }
        if (!ok || !exec(conn.get(), "COMMIT")) {
            std::string why = failing ? "the copy was made to fail" : db_message(conn.get());
            exec(conn.get(), "ROLLBACK");
            sqlite3_close_v2(conn.release());
            return undo(StorageError::sqlite(why));
        }
        // Closed before it moves: its journal is named after the path it was opened at.
        if (sqlite3_close(conn.get()) != SQLITE_OK) {
            std::string why = db_message(conn.get());
            sqlite3_close_v2(conn.release());
            return undo(StorageError::sqlite(why));
        }
        conn.release();
    }

    const std::string chosen = free_quarantine_name(path, name, stamp_utc(app.clock().wall_now()));
    if (auto swapped = quarantine::swap_in(path, chosen, building); !swapped.ok()) return undo(swapped.error());
    DamageReport report{chosen, copied, salvage.keys.size()};
    mark_repaired(path.parent_path(), report);
    std::string said(detail);
    std::replace(said.begin(), said.end(), '\n', ' ');
    log::warn(
        TARGET,
        "[storage] {} is damaged ({}); set aside as {} (not deleted), {} of {} entries copied into a new database",
        name, said, chosen, report.entries, report.keys);
    state.record_damage(name, report);
    auto opened = database::open_database(path, with_key);
    if (!opened.ok()) return opened.error();  // the new file holds the entries: the next start opens it
    locked.install(opened.value(), path, name, std::move(key));
    return report;
}

void fail_repair_copies(bool fail) { g_fail_copies.store(fail); }

void set_repair_copy_hook(std::function<void()> hook) {
    util::MutexLock lock(g_copy_hook_mutex);
    g_copy_hook = std::move(hook);
}

void set_page_check_delay(std::chrono::milliseconds delay) { g_page_check_delay_ms.store(delay.count()); }

Result<DamageReport, StorageError> replace_damaged(platform::AppHandle& app, DbState::Locked& locked,
                                                   std::string_view detail) {
    if (locked.connection() == nullptr) return StorageError::not_initialized();
    const fs::path path = locked.path();
    const std::string name = locked.name();
    return repair(app, locked, path, name, locked.key_copy(), detail);
}

void schedule_page_check(platform::AppHandle& app) {
    std::uint64_t generation = 0;
    {
        DbState::Locked locked(app.state<DbState>());
        if (locked.connection() == nullptr) return;
        generation = locked.generation();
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

}  // namespace qarn_wallet_lib::security::storage::integrity
