#include "commands/storage.hpp"

#include "commands/errors.hpp"
#include "platform/log.hpp"
#include "security/storage/database.hpp"
#include "security/storage/early_key.hpp"
#include "security/storage/integrity.hpp"
#include "security/storage/pages.hpp"
#include "security/storage/quarantine.hpp"
#include "security/storage/sqlite.hpp"

#include <sqlcipher/sqlite3.h>

#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace qarn_wallet_lib::commands::storage {

namespace fs = std::filesystem;
using errors::Result;
using errors::StorageError;
using security::storage::database::check_db_name;
using security::storage::database::DbState;
using security::storage::database::Integrity;
using security::storage::early_key::early_db_key;
using security::storage::early_key::EarlyDbKey;
using security::storage::sqlite::bind_view;
using security::storage::sqlite::column_text;
using security::storage::sqlite::column_view;
using security::storage::sqlite::db_message;
using security::storage::sqlite::Reuse;
namespace database = security::storage::database;
namespace integrity = security::storage::integrity;
namespace quarantine = security::storage::quarantine;

namespace {

constexpr std::string_view TARGET = "qarn_wallet_lib::commands::storage";
constexpr std::string_view POISONED = "mutex poisoned: poisoned lock: another task failed inside";

Outcome fail(const StorageError& e) { return Outcome::fail(errors::storage_error_json(e)); }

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
                log::info(TARGET, "[storage] writes to {} are saved again", locked.name());
            } else {
                log::error(TARGET, "[storage] a write to {} failed ({}); changes are not saved until it works again",
                           locked.name(), sqlite3_errstr(code));
            }
        }
        if (!answer.is_ok() && database::is_damage_code(code)) {
            if (auto replaced = integrity::replace_damaged(app, locked, sqlite3_errstr(code)); !replaced.ok()) {
                log::error(TARGET, "[storage] the damaged database could not be replaced and stays as it was: {}",
                           errors::storage_error_json(replaced.error()).dump());
            }
        }
        return answer;
    } catch (const std::exception& e) {
        return fail(StorageError::sqlite(e.what()));
    }
}

}  // namespace

Outcome storage_init(platform::AppHandle& app, util::SecretString passphrase, std::string salt_hex,
                     std::string db_name) {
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
            auto opened = database::open_database(
                path.value(),
                [&]() -> Result<util::SecretBytes, StorageError> {
                    auto key = [&]() -> Result<util::SecretBytes, StorageError> {
                        if (auto early = early_db_key().take(passphrase, *salt)) return std::move(*early);
                        return database::derive_db_key(passphrase, *salt);
                    }();
                    if (key.ok()) kept = key.value().clone();
                    return key;
                },
                database::default_cipher_probe(), &health);
            passphrase.clear();
            if (!opened.ok()) {
                // A file whose first page is damaged fails the key check as a wrong key
                // would. Its other pages tell them apart: under this key they still
                // authenticate, or decrypt into well-formed entries.
                if (opened.error().kind != StorageError::Kind::InvalidKeyOrCorrupt || kept.empty() ||
                    !security::storage::pages::read_pages(path.value(), kept.span()).key_fits()) {
                    return fail(opened.error());
                }
                if (auto replaced = integrity::repair(app, locked, path.value(), db_name, std::move(kept),
                                                      "its first page does not read");
                    !replaced.ok()) {
                    return fail(replaced.error());
                }
                return Outcome::ok(nullptr);
            }
            // Every page's authentication, before anything writes to the file, so that a
            // file damaged on disk is set aside exactly as it was found. It reads the file
            // once (milliseconds for a few megabytes) and always finishes.
            if (health.kind != Integrity::Kind::Damaged) {
                if (auto bad = integrity::damaged_pages(path.value(), kept.span())) {
                    health = Integrity{Integrity::Kind::Damaged, std::move(*bad)};
                }
            }
            locked.install(opened.value(), path.value(), db_name, std::move(kept));
            if (health.kind == Integrity::Kind::Damaged) {
                if (auto replaced = integrity::replace_damaged(app, locked, health.detail); !replaced.ok()) {
                    // The file stays as it was found; a start that cannot repair it opens nothing.
                    locked.close();
                    return fail(replaced.error());
                }
                return Outcome::ok(nullptr);
            }
        }
        // Pages that go bad on disk while the wallet runs may still read from the
        // cache: the file is checked again in the background once the first screen
        // is up.
        integrity::schedule_page_check(app);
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
    auto job =
        std::make_shared<Job>(Job{std::move(passphrase), std::move(salt_hex), std::move(db_name), std::move(reply)});
    early.when_settled([&app, job] {
        app.runtime().spawn([&app, job] {
            job->reply(
                storage_init(app, std::move(job->passphrase), std::move(job->salt_hex), std::move(job->db_name)));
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
        if (!bind_view(st, 1, key) || sqlite3_step(st) != SQLITE_DONE)
            return fail(StorageError::sqlite(db_message(db)));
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

        const std::string chosen =
            quarantine::free_quarantine_name(main, db_name, quarantine::stamp_utc(app.clock().wall_now()));
        if (auto moved = quarantine::rename_aside(main, chosen); !moved.ok()) return fail(moved.error());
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
        answer["quarantined"] = quarantine::list_quarantined(path.value().parent_path(), db_name + ".unreadable-");
        // Beyond the two members, only when they apply: that the file is written
        // without encryption (so that the page can say which of its own files
        // failed), which set-aside copies a repair made (their entries went into
        // the new file: they are no failure to open), and what this process set
        // aside and replaced of it as damaged.
        if (exists && database::read_file_head(path.value()) == database::PLAIN_HEADER) answer["unencrypted"] = true;
        Json repaired = Json::array();
        for (const auto& copy : answer["quarantined"]) {
            if (quarantine::entry_exists(path.value().parent_path() /
                                         (copy.get<std::string>() + std::string(quarantine::REPAIRED_SUFFIX)))) {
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
