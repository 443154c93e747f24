#include "commands/storage.hpp"
#include "security/storage/database.hpp"
#include "security/storage/integrity.hpp"
#include "security/storage/quarantine.hpp"
#include "security/storage/early_key.hpp"
#include "security/storage/pages.hpp"

#include "platform/log.hpp"
#include "support/fake_app.hpp"

#include <argon2.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <sstream>

namespace {

using namespace qarn_wallet_lib::commands::storage;
using namespace qarn_wallet_lib::security::storage::database;
using namespace qarn_wallet_lib::security::storage::integrity;
using namespace qarn_wallet_lib::security::storage::quarantine;
using namespace qarn_wallet_lib::security::storage::early_key;
using namespace qarn_wallet_lib::security::storage::pages;
using qarn_wallet_lib::commands::Json;
using qarn_wallet_lib::commands::Outcome;
using qarn_wallet_lib::util::SecretString;
namespace log = qarn_wallet_lib::log;
namespace fs = std::filesystem;

const std::string SALT = "00112233445566778899aabbccddeeff";

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

Json kind(std::string_view k) { return Json{{"kind", k}}; }

class StorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        app.states().manage<DbState>();
        app.states().manage<BrowserDataResetOutcome>();
        dir = *app.local_data_dir();
        log::set_test_sink([this](log::Level, std::string_view, std::string_view line) {
            std::lock_guard l(m);
            lines.emplace_back(line);
        });
    }
    void TearDown() override { log::set_test_sink({}); }

    Outcome init(std::string name = "qarn.db", std::string pass = "correct horse", std::string salt = SALT) {
        return storage_init(app, SecretString(std::move(pass)), std::move(salt), std::move(name));
    }
    /// A value read over the open connection.
    std::string pragma(const std::string& sql) {
        DbState::Locked locked(app.state<DbState>());
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(locked.connection(), sql.c_str(), -1, &st, nullptr), SQLITE_OK)
            << sql << ": " << sqlite3_errmsg(locked.connection());
        std::string out;
        if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0) != nullptr)
            out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
        return out;
    }
    bool logged(std::string_view needle) {
        std::lock_guard l(m);
        for (const auto& line : lines)
            if (line.find(needle) != std::string::npos) return true;
        return false;
    }

    qarn_test::FakeApp app;
    fs::path dir;
    std::mutex m;
    std::vector<std::string> lines;
};

TEST_F(StorageTest, OnlyAcceptedNamesResolve) {
    for (const char* ok : {"qarn.db", "qarn-0a1b2c3d.db"}) {
        auto p = check_db_name(app, ok);
        ASSERT_TRUE(p.ok()) << ok;
        EXPECT_EQ(p.value(), dir / ok);
    }
    for (const char* bad : {"Qarn.db", "qarn-0A1B2C3D.db", "qarn-0a1b2c3.db", "qarn-0a1b2c3d4.db", "../x.db",
                            "../qarn.db", ".qarn.db", "qarn.db ", " qarn.db", "qarn.db;", "other.db", "",
                            " \xE2\x80\x83 ", "a/qarn.db", "qarn-0a1b2c3g.db", "qarn.db-wal"}) {
        auto p = check_db_name(app, bad);
        ASSERT_FALSE(p.ok()) << bad;
        EXPECT_EQ(p.error(), qarn_wallet_lib::commands::errors::StorageError::invalid_path()) << bad;
    }
    // A refused name opens nothing.
    EXPECT_EQ(init("../x.db").value(), kind("invalid_path"));
    EXPECT_FALSE(fs::exists(dir.parent_path() / "x.db"));
}

TEST_F(StorageTest, SaltMustBeSixteenBytesOfHex) {
    for (std::string salt : {SALT.substr(0, 31), SALT + "0", SALT.substr(0, 30), "g" + SALT.substr(1), std::string()}) {
        EXPECT_EQ(init("qarn.db", "p", salt).value(), kind("invalid_path")) << salt;
    }
    EXPECT_FALSE(fs::exists(dir / "qarn.db"));
    std::string upper = "00112233445566778899AABBCCDDEEFF";
    EXPECT_TRUE(init("qarn.db", "p", upper).is_ok());
}

TEST(StorageKey, DatabaseKeyIsTheReferenceArgon2idOfThePassphrase) {
    // Files written with either implementation must open with the other.
    const std::vector<std::uint8_t> salt = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    for (const std::string& passphrase :
         {std::string("correct horse"), std::string("p\xc3\xa4ss \xe2\x82\xac"), std::string(300, 'x')}) {
        auto key = derive_db_key(SecretString(std::string(passphrase)), salt);
        ASSERT_TRUE(key.ok());
        std::array<std::uint8_t, 32> reference{};
        ASSERT_EQ(argon2id_hash_raw(3, 65536, 1, passphrase.data(), passphrase.size(), salt.data(), salt.size(),
                                    reference.data(), reference.size()),
                  ARGON2_OK);
        EXPECT_EQ(std::vector<std::uint8_t>(key.value().data(), key.value().data() + key.value().size()),
                  std::vector<std::uint8_t>(reference.begin(), reference.end()));
    }
}

TEST_F(StorageTest, EncryptedFileWithTheCipherSettingsInForce) {
    ASSERT_TRUE(init().is_ok());
    EXPECT_EQ(pragma("PRAGMA cipher_version").rfind("4.", 0), 0u);
    EXPECT_EQ(pragma("PRAGMA cipher_page_size"), "4096");
    EXPECT_EQ(pragma("PRAGMA kdf_iter"), "256000");
    EXPECT_EQ(pragma("PRAGMA cipher_hmac_algorithm"), "HMAC_SHA512");
    EXPECT_EQ(pragma("PRAGMA cipher_kdf_algorithm"), "PBKDF2_HMAC_SHA512");
    ASSERT_TRUE(storage_set(app, "k", "v").is_ok());
    ASSERT_TRUE(storage_close(app).is_ok());

    const std::string bytes = read_file(dir / "qarn.db");
    ASSERT_GE(bytes.size(), 4096u);
    EXPECT_NE(bytes.substr(0, 16), std::string("SQLite format 3\0", 16));
    // Without the key the file does not read as a database.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2((dir / "qarn.db").c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(raw, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr), SQLITE_NOTADB);
    sqlite3_close(raw);
}

TEST_F(StorageTest, EveryOpenedDatabaseSyncsEachCommitToTheFolder) {
    // synchronous EXTRA (3): the journal's deletion, the commit point in rollback
    // mode, is flushed to the folder before a write is acknowledged.
    for (const char* name : {"qarn.db", "qarn-0a1b2c3d.db"}) {
        for (const char* round : {"new file", "existing file"}) {
            ASSERT_TRUE(init(name).is_ok()) << name << ", " << round;
            EXPECT_EQ(pragma("PRAGMA synchronous"), "3") << name << ", " << round;
            EXPECT_EQ(pragma("PRAGMA journal_mode"), "delete") << name << ", " << round;
            ASSERT_TRUE(storage_set(app, "k", round).is_ok());
            ASSERT_TRUE(storage_close(app).is_ok());
        }
    }
    // open_database itself, which every open goes through.
    auto key =
        derive_db_key(SecretString(std::string("correct horse")), *qarn_wallet_lib::commands::errors::decode_hex(SALT));
    ASSERT_TRUE(key.ok());
    auto db = open_database(dir / "qarn.db", [&] { return key.value().clone(); });
    ASSERT_TRUE(db.ok());
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.value(), "PRAGMA synchronous", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 3);
    sqlite3_finalize(st);
    sqlite3_close_v2(db.value());
}

TEST_F(StorageTest, AConnectionThatFailsTheCipherCheckIsNotOpened) {
    const auto cheap_key = [] {
        return qarn_wallet_lib::commands::errors::Result<qarn_wallet_lib::util::SecretBytes,
                                                         qarn_wallet_lib::commands::errors::StorageError>(
            qarn_wallet_lib::util::SecretBytes(std::size_t{32}));
    };
    const CipherProbe& real = default_cipher_probe();
    fs::create_directories(dir);  // storage_init's name check would make it
    struct C {
        const char* what;
        CipherProbe probe;
        const char* message;
        bool file_left_empty;  // refused before anything was written
    };
    const std::vector<C> cases = {
        {"no cipher_version row",
         {[](sqlite3*) { return std::optional<std::string>(); }, real.file_head},
         "the database was not opened: SQLCipher is not the database library answering",
         true},
        {"an empty cipher_version",
         {[](sqlite3*) { return std::optional<std::string>(""); }, real.file_head},
         "the database was not opened: SQLCipher is not the database library answering",
         true},
        {"a plain file header",
         {real.cipher_version, [](const fs::path&) { return std::string("SQLite format 3\0", 16); }},
         "the database was not opened: the file is written without encryption",
         false},
    };
    int n = 0;
    for (const C& c : cases) {
        const fs::path path = dir / ("qarn-0000000" + std::to_string(n++) + ".db");
        auto db = open_database(path, cheap_key, c.probe);
        ASSERT_FALSE(db.ok()) << c.what;
        EXPECT_EQ(db.error(), qarn_wallet_lib::commands::errors::StorageError::sqlite(c.message)) << c.what;
        if (c.file_left_empty) {
            EXPECT_EQ(read_file(path), "") << c.what;
        }
        EXPECT_TRUE(logged("[storage] the database was not opened: ")) << c.what;
    }
    // The real probe on a real file passes, and the file head it reads is not plain.
    const fs::path path = dir / "qarn-00000009.db";
    auto db = open_database(path, cheap_key);
    ASSERT_TRUE(db.ok());
    sqlite3_close_v2(db.value());
    EXPECT_EQ(real.file_head(path).size(), 16u);
    EXPECT_NE(real.file_head(path), std::string("SQLite format 3\0", 16));
    EXPECT_EQ(real.file_head(dir / "missing.db"), "");
}

TEST_F(StorageTest, DatabaseAndSideFilesAreOwnerOnlyFromTheStart) {
    const mode_t old_mask = ::umask(022);  // a permissive mask: the modes must not depend on it
    ASSERT_TRUE(init().is_ok());
    // A persisted journal stays on disk after the write, so its mode can be read.
    EXPECT_EQ(pragma("PRAGMA journal_mode=PERSIST"), "persist");
    ASSERT_TRUE(storage_set(app, "k", "v").is_ok());
    ::umask(old_mask);
    for (const char* name : {"qarn.db", "qarn.db-journal"}) {
        struct stat st {};
        ASSERT_EQ(::stat((dir / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    ASSERT_TRUE(storage_close(app).is_ok());

    // An existing file keeps its mode and content (the start-up hardening narrows it).
    std::ofstream(dir / "qarn-0a1b2c3d.db") << "";
    fs::permissions(dir / "qarn-0a1b2c3d.db", fs::perms(0640));
    ASSERT_TRUE(init("qarn-0a1b2c3d.db").is_ok());
    struct stat st {};
    ASSERT_EQ(::stat((dir / "qarn-0a1b2c3d.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(StorageTest, KeyValueRoundTrip) {
    ASSERT_TRUE(init("qarn-0a1b2c3d.db").is_ok());
    EXPECT_TRUE(storage_get(app, "missing").value().is_null());
    for (const char* k : {"b", "a", "B"}) ASSERT_TRUE(storage_set(app, k, std::string("value of ") + k).is_ok());
    ASSERT_TRUE(storage_set(app, "a", "replaced").is_ok());
    EXPECT_EQ(storage_get(app, "a").value(), Json("replaced"));
    EXPECT_EQ(storage_all_keys(app).value(), (Json{"B", "a", "b"}));
    // Arbitrary text, including quotes and SQL, is bound, never spliced.
    const std::string odd = "x'); DROP TABLE kv; --\n\xE2\x82\xAC";
    ASSERT_TRUE(storage_set(app, odd, odd).is_ok());
    EXPECT_EQ(storage_get(app, odd).value(), Json(odd));
    EXPECT_TRUE(storage_remove(app, odd).is_ok());
    EXPECT_TRUE(storage_remove(app, odd).value().is_null());
    EXPECT_TRUE(storage_get(app, odd).value().is_null());

    // Reopened with the same credentials, the data is there.
    ASSERT_TRUE(storage_close(app).is_ok());
    ASSERT_TRUE(init("qarn-0a1b2c3d.db").is_ok());
    EXPECT_EQ(storage_get(app, "b").value(), Json("value of b"));
}

TEST_F(StorageTest, SchemaVersionIsWrittenOnce) {
    ASSERT_TRUE(init().is_ok());
    EXPECT_EQ(pragma("SELECT count(*) || ':' || max(version) FROM schema_version"), "1:1");
    ASSERT_TRUE(storage_close(app).is_ok());
    ASSERT_TRUE(init().is_ok());
    EXPECT_EQ(pragma("SELECT count(*) FROM schema_version"), "1");

    auto exec_sql = [&](const char* sql) {
        DbState::Locked locked(app.state<DbState>());
        ASSERT_EQ(sqlite3_exec(locked.connection(), sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    };
    // A later version than this build knows is used unchanged.
    exec_sql("INSERT INTO schema_version VALUES (5, 0)");
    ASSERT_TRUE(storage_close(app).is_ok());
    ASSERT_TRUE(init().is_ok());
    EXPECT_EQ(pragma("SELECT count(*) || ':' || max(version) FROM schema_version"), "2:5");
    // A version below zero cannot be migrated, and the database is not left open.
    exec_sql("DELETE FROM schema_version; INSERT INTO schema_version VALUES (-1, 0)");
    ASSERT_TRUE(storage_close(app).is_ok());
    EXPECT_EQ(init().value(), (Json{{"kind", "migration"}, {"message", "unknown migration version 0"}}));
    EXPECT_EQ(storage_get(app, "k").value(), kind("not_initialized"));
}

TEST_F(StorageTest, SecondInitAnswersAlreadyInitializedAndKeepsTheFirst) {
    ASSERT_TRUE(init().is_ok());
    ASSERT_TRUE(storage_set(app, "k", "v").is_ok());
    EXPECT_EQ(init("qarn-00000000.db").value(), kind("already_initialized"));
    EXPECT_FALSE(fs::exists(dir / "qarn-00000000.db"));
    EXPECT_EQ(storage_get(app, "k").value(), Json("v"));
}

TEST_F(StorageTest, WrongCredentialsLeaveTheFileAndTheStateAlone) {
    ASSERT_TRUE(init().is_ok());
    ASSERT_TRUE(storage_set(app, "k", "v").is_ok());
    ASSERT_TRUE(storage_close(app).is_ok());
    const std::string before = read_file(dir / "qarn.db");
    EXPECT_EQ(init("qarn.db", "wrong").value(), kind("invalid_key_or_corrupt"));
    EXPECT_EQ(init("qarn.db", "correct horse", "ffeeddccbbaa99887766554433221100").value(),
              kind("invalid_key_or_corrupt"));
    EXPECT_EQ(read_file(dir / "qarn.db"), before);
    EXPECT_EQ(storage_get(app, "k").value(), kind("not_initialized"));
    // A file that is not a database at all reads the same way.
    { std::ofstream(dir / "qarn-11111111.db") << std::string(8192, 'z'); }
    EXPECT_EQ(init("qarn-11111111.db").value(), kind("invalid_key_or_corrupt"));
}

TEST_F(StorageTest, KeyValueCommandsNeedAnOpenDatabase) {
    auto closed_answers = [&] {
        EXPECT_EQ(storage_get(app, "k").value(), kind("not_initialized"));
        EXPECT_EQ(storage_set(app, "k", "v").value(), kind("not_initialized"));
        EXPECT_EQ(storage_remove(app, "k").value(), kind("not_initialized"));
        EXPECT_EQ(storage_all_keys(app).value(), kind("not_initialized"));
    };
    closed_answers();
    ASSERT_TRUE(init().is_ok());
    EXPECT_EQ(storage_all_keys(app).value(), Json::array());
    for (int i = 0; i < 2; ++i) {
        auto r = storage_close(app);
        ASSERT_TRUE(r.is_ok());
        EXPECT_TRUE(r.value().is_null());
    }
    closed_answers();
}

TEST_F(StorageTest, QuarantineSetsTheFileAndItsSideFilesAsideWithoutDeleting) {
    // 07:45:12 UTC on 1 March 2025.
    app.fake_clock.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(1740815112)));
    ASSERT_TRUE(init().is_ok());
    ASSERT_TRUE(storage_set(app, "k", "v").is_ok());
    { std::ofstream(dir / "qarn.db-wal") << "wal"; }
    { std::ofstream(dir / "qarn.db-shm") << "shm"; }
    const std::string main_bytes = read_file(dir / "qarn.db");

    auto first = storage_quarantine(app, "qarn.db");
    ASSERT_TRUE(first.is_ok()) << first.value().dump();
    EXPECT_EQ(first.value(), Json("qarn.db.unreadable-20250301-074512"));
    EXPECT_EQ(read_file(dir / "qarn.db.unreadable-20250301-074512"), main_bytes);
    EXPECT_EQ(read_file(dir / "qarn.db.unreadable-20250301-074512-wal"), "wal");
    EXPECT_EQ(read_file(dir / "qarn.db.unreadable-20250301-074512-shm"), "shm");
    EXPECT_FALSE(fs::exists(dir / "qarn.db"));
    EXPECT_EQ(storage_get(app, "k").value(), kind("not_initialized")) << "the open database was closed";
    EXPECT_TRUE(
        logged("[storage] qarn.db could not be opened with the stored credentials; set aside as "
               "qarn.db.unreadable-20250301-074512 (not deleted)"));

    // A new database in the same second is set aside under the next free name.
    ASSERT_TRUE(init().is_ok());
    auto second = storage_quarantine(app, "qarn.db");
    EXPECT_EQ(second.value(), Json("qarn.db.unreadable-20250301-074512-2"));
    // No file at all is not an error.
    EXPECT_EQ(storage_quarantine(app, "qarn.db").value(), Json("qarn.db.unreadable-20250301-074512-3"));

    // A copy of another database is not listed under this one.
    { std::ofstream(dir / "qarn-0a1b2c3d.db.unreadable-20250101-000000") << "x"; }
    auto status = storage_db_status(app, "qarn.db");
    ASSERT_TRUE(status.is_ok());
    EXPECT_EQ(
        status.value().dump(),
        R"({"exists":false,"quarantined":["qarn.db.unreadable-20250301-074512","qarn.db.unreadable-20250301-074512-2"]})");
}

// The page reads these names back (web/portfolio/storageHealth.test.ts reads the
// same fixture): the format of a set-aside copy's name must not drift between them.
TEST_F(StorageTest, QuarantineNamesMatchTheSharedFixture) {
    std::ifstream in(std::string(QARN_TEST_DATA_DIR) + "/quarantine_names.json");
    ASSERT_TRUE(in) << "quarantine_names.json missing";
    const Json fx = Json::parse(in);
    app.fake_clock.set_wall(
        std::chrono::system_clock::time_point(std::chrono::seconds(fx["set_aside_at_unix"].get<std::int64_t>())));
    const std::string db = fx["db_name"].get<std::string>();
    for (const auto& want : fx["names"]) {
        ASSERT_TRUE(init().is_ok());
        EXPECT_EQ(storage_quarantine(app, db).value(), want);
    }
    EXPECT_EQ(storage_db_status(app, db).value()["quarantined"], fx["names"]);
}

TEST_F(StorageTest, StatusOfAFreshFolder) {
    EXPECT_EQ(storage_db_status(app, "qarn.db").value().dump(), R"({"exists":false,"quarantined":[]})");
    ASSERT_TRUE(init().is_ok());
    EXPECT_EQ(storage_db_status(app, "qarn.db").value().dump(), R"({"exists":true,"quarantined":[]})");
    EXPECT_EQ(storage_db_status(app, "qarn.db;").value(), kind("invalid_path"));
    EXPECT_EQ(storage_quarantine(app, "../x.db").value(), kind("invalid_path"));
}

TEST_F(StorageTest, BrokenLockAnswersSqlite) {
    ASSERT_TRUE(init().is_ok());
    try {
        DbState::Locked locked(app.state<DbState>());
        throw std::runtime_error("failure while holding the lock");
    } catch (const std::runtime_error&) {}
    const Json poisoned = {{"kind", "sqlite"},
                           {"message", "mutex poisoned: poisoned lock: another task failed inside"}};
    EXPECT_EQ(storage_get(app, "k").value(), poisoned);
    EXPECT_EQ(storage_close(app).value(), poisoned);
    EXPECT_EQ(init().value(), poisoned);
    app.state<DbState>().close_at_exit();  // leaves a broken state alone, without failing
}

TEST_F(StorageTest, BrowserDataResetIsOnlyAnsweredForTheMainWindow) {
    EXPECT_TRUE(storage_last_browser_data_reset(app).value().is_null());
    for (int i = 0; i < 2; ++i) EXPECT_EQ(storage_schedule_browser_data_reset(app, "main").value(), Json(false));
    for (const char* label : {"Main", "dapp-emb-1-2"}) {
        auto r = storage_schedule_browser_data_reset(app, label);
        ASSERT_FALSE(r.is_ok());
        EXPECT_EQ(r.value(), kind("forbidden"));
        EXPECT_TRUE(logged(std::string("[storage] browser data reset refused for webview `") + label + "`"));
    }
    EXPECT_TRUE(storage_last_browser_data_reset(app).value().is_null());

    auto& recorded = app.state<BrowserDataResetOutcome>().outcome;
    recorded = BrowserDataReset{BrowserDataReset::Kind::Removed, {}};
    EXPECT_TRUE(storage_last_browser_data_reset(app).value().is_null());
    recorded = BrowserDataReset{BrowserDataReset::Kind::Failed, "disk \"full\"\n"};
    EXPECT_EQ(storage_last_browser_data_reset(app).value(), Json("disk \"full\"\n"));
    EXPECT_EQ(recorded->debug_form(), R"(Failed("disk \"full\"\n"))");
    EXPECT_EQ((BrowserDataReset{BrowserDataReset::Kind::NothingToRemove, {}}.debug_form()), "NothingToRemove");
}

}  // namespace

// The statements each connection keeps: every use starts from a clean statement,
// and none outlives the connection it was prepared on.
TEST_F(StorageTest, KeptStatementsBelongToTheirConnection) {
    ASSERT_TRUE(init().is_ok());
    for (const char* k : {"a", "b", "c"}) ASSERT_TRUE(storage_set(app, k, k).is_ok());
    // A listing read to its end and a read that found nothing leave nothing behind.
    EXPECT_EQ(storage_all_keys(app).value(), (Json{"a", "b", "c"}));
    EXPECT_EQ(storage_all_keys(app).value(), (Json{"a", "b", "c"}));
    EXPECT_TRUE(storage_get(app, "zz").value().is_null());
    EXPECT_EQ(storage_get(app, "b").value(), Json("b"));
    // The last write is the value read, also right after the statement was used.
    ASSERT_TRUE(storage_set(app, "b", "changed").is_ok());
    EXPECT_EQ(storage_get(app, "b").value(), Json("changed"));
    // No kept read holds the file: another connection can write it at once.
    {
        DbState::Locked locked(app.state<DbState>());
        ASSERT_EQ(sqlite3_exec(locked.connection(), "BEGIN IMMEDIATE; COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
    }

    // Another database behind the same state: its statements read its own rows.
    ASSERT_TRUE(storage_close(app).is_ok());
    ASSERT_TRUE(init("qarn-0a1b2c3d.db").is_ok());
    EXPECT_TRUE(storage_get(app, "a").value().is_null());
    EXPECT_EQ(storage_all_keys(app).value(), Json::array());
    ASSERT_TRUE(storage_set(app, "only-here", "1").is_ok());
    // Set aside while open: the statements go with the connection.
    ASSERT_TRUE(storage_quarantine(app, "qarn-0a1b2c3d.db").is_ok());
    EXPECT_EQ(storage_get(app, "only-here").value(), kind("not_initialized"));
    ASSERT_TRUE(init().is_ok());
    EXPECT_EQ(storage_get(app, "b").value(), Json("changed"));
    EXPECT_TRUE(storage_get(app, "only-here").value().is_null());
}

// The key derived ahead from the stored credentials at start.
class EarlyKeyTest : public StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        early_db_key().reset_for_tests();
    }
    void TearDown() override {
        early_db_key().reset_for_tests();
        StorageTest::TearDown();
    }
    static std::string creds(std::string_view pass, std::string_view salt) {
        return Json{{"passphrase", pass}, {"salt", salt}}.dump();
    }
    using Stored = qarn_wallet_lib::commands::errors::Result<std::optional<SecretString>,
                                                             qarn_wallet_lib::commands::errors::SecureKeyError>;
    /// Runs the derivation ahead as start-up does, the credential store answering
    /// `stored`; `derive` stands in for the Argon2id derivation when given.
    void derive_ahead(Stored stored, EarlyDbKey::Derive derive = {}) {
        auto answer = std::make_shared<Stored>(std::move(stored));
        early_db_key().run([answer] { return std::move(*answer); },
                           [&](const SecretString& p, std::span<const std::uint8_t> s) {
                               ++derivations;
                               return derive ? derive(p, s) : derive_db_key(p, s);
                           });
    }
    static Stored found(std::string text) { return std::optional<SecretString>(SecretString(std::move(text))); }
    int derivations = 0;
};

TEST_F(EarlyKeyTest, TheKeyDerivedAheadIsTheOneThatOpensTheSameDatabase) {
    ASSERT_TRUE(init().is_ok());
    ASSERT_TRUE(storage_set(app, "k", "v").is_ok());
    ASSERT_TRUE(storage_close(app).is_ok());

    derive_ahead(found(creds("correct horse", SALT)));
    EXPECT_EQ(derivations, 1);
    EXPECT_TRUE(early_db_key().holds_key());
    ASSERT_TRUE(init().is_ok());
    EXPECT_FALSE(early_db_key().holds_key());
    EXPECT_EQ(storage_get(app, "k").value(), Json("v"));
    ASSERT_TRUE(storage_close(app).is_ok());

    // Taken, not derived again: a key derived ahead that is wrong is what the open meets.
    derive_ahead(found(creds("correct horse", SALT)), [](const SecretString&, std::span<const std::uint8_t>) {
        return qarn_wallet_lib::util::SecretBytes(32);
    });
    EXPECT_EQ(init().value(), kind("invalid_key_or_corrupt"));
    // Taken once: the next open derives its own key again.
    ASSERT_TRUE(init().is_ok());
    EXPECT_EQ(storage_get(app, "k").value(), Json("v"));
}

TEST_F(EarlyKeyTest, OtherOrMissingCredentialsAreRefusedAsBefore) {
    ASSERT_TRUE(init().is_ok());
    ASSERT_TRUE(storage_close(app).is_ok());
    const std::string before = read_file(dir / "qarn.db");

    // The page opens with other credentials than the stored ones: its own are used,
    // and the key of the stored ones is dropped.
    derive_ahead(found(creds("correct horse", SALT)));
    EXPECT_EQ(init("qarn.db", "wrong").value(), kind("invalid_key_or_corrupt"));
    EXPECT_FALSE(early_db_key().holds_key());
    derive_ahead(found(creds("correct horse", SALT)));
    EXPECT_EQ(init("qarn.db", "correct horse", "ffeeddccbbaa99887766554433221100").value(),
              kind("invalid_key_or_corrupt"));
    EXPECT_FALSE(early_db_key().holds_key());
    // Stored credentials that do not open the file are refused as they always were.
    derive_ahead(found(creds("wrong", SALT)));
    EXPECT_EQ(init("qarn.db", "wrong").value(), kind("invalid_key_or_corrupt"));
    EXPECT_EQ(read_file(dir / "qarn.db"), before);

    // Nothing stored, a store that fails, or credentials not of the page's form: nothing is derived.
    const int derived = derivations;
    const std::function<Stored()> nothing[] = {
        [] { return Stored(std::optional<SecretString>{}); },
        [] { return Stored(qarn_wallet_lib::commands::errors::SecureKeyError::keyring_unavailable("no answer")); },
        [] { return found("not json"); },
        [] { return found(R"(["correct horse"])"); },
        [] { return found(creds("", SALT)); },
        [] { return found(creds("correct horse", "00112233")); },
        [] { return found(R"({"passphrase":"correct horse","salt":16})"); },
    };
    for (const auto& stored : nothing) {
        derive_ahead(stored());
        EXPECT_FALSE(early_db_key().holds_key());
    }
    EXPECT_EQ(derivations, derived);
    ASSERT_TRUE(init().is_ok());
}

TEST_F(EarlyKeyTest, AKeyNobodyTookIsWipedAtExitAlsoWhenItIsDerivedAfter) {
    derive_ahead(found(creds("correct horse", SALT)));
    ASSERT_TRUE(early_db_key().holds_key());
    early_db_key().wipe();
    EXPECT_FALSE(early_db_key().holds_key());
    // A derivation that ends after the exit hook keeps nothing.
    derive_ahead(found(creds("correct horse", SALT)));
    EXPECT_FALSE(early_db_key().holds_key());
    ASSERT_TRUE(init().is_ok());
}

TEST_F(EarlyKeyTest, AnInitDuringTheDerivationAnswersWhenItEnds) {
    ASSERT_TRUE(early_db_key().begin());
    EXPECT_FALSE(early_db_key().begin());  // once per process
    std::promise<Outcome> answer;
    auto answered = answer.get_future();
    storage_init(app, SecretString(std::string("correct horse")), SALT, "qarn.db",
                 [&](Outcome o) { answer.set_value(std::move(o)); });
    EXPECT_EQ(answered.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_FALSE(fs::exists(dir / "qarn.db"));  // nothing opened while it waits

    derive_ahead(found(creds("correct horse", SALT)));
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(answered.get().is_ok());
    EXPECT_FALSE(early_db_key().holds_key());
    EXPECT_EQ(derivations, 1);
}

TEST_F(EarlyKeyTest, ThePagesFirstReadGetsTheAnswerOfTheReadAtStart) {
    using qarn_wallet_lib::commands::errors::SecureKeyError;
    EXPECT_FALSE(early_db_key().take_first_read());  // no read at start: the store is asked
    derive_ahead(SecureKeyError::user_cancelled());
    auto first = early_db_key().take_first_read();
    ASSERT_TRUE(first && !first->ok());
    EXPECT_EQ(first->error().kind, SecureKeyError::Kind::UserCancelled);
    EXPECT_FALSE(early_db_key().take_first_read());  // once: a Retry asks the store again

    derive_ahead(Stored(std::optional<SecretString>{}));
    first = early_db_key().take_first_read();
    ASSERT_TRUE(first && first->ok());
    EXPECT_FALSE(first->value().has_value());
    // A value is left to the store's cache; a write in between makes "nothing stored" stale.
    derive_ahead(found(creds("correct horse", SALT)));
    EXPECT_FALSE(early_db_key().take_first_read());
    derive_ahead(Stored(std::optional<SecretString>{}));
    early_db_key().forget_first_read();
    EXPECT_FALSE(early_db_key().take_first_read());
}

// ---------------------------------------------------------------------------
// Damaged files and failing writes

namespace damage {

/// Values large enough that the table spans many pages, the index few.
std::string value_of(int i) {
    return "value " + std::to_string(i) + " " + std::string(900, static_cast<char>('a' + i % 26));
}
std::string key_of(int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "key-%04d", i);
    return buf;
}

/// Overwrites `len` bytes at `offset` of the file with a pattern, as a failing disk might.
void overwrite(const fs::path& path, std::size_t offset, std::size_t len) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    const std::string junk(len, '\xA5');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

}  // namespace damage

class StorageDamageTest : public StorageTest {
protected:
    static constexpr int ROWS = 200;
    void TearDown() override {
        set_page_check_delay(PAGE_CHECK_DELAY);
        StorageTest::TearDown();
    }
    void fill() {
        ASSERT_TRUE(init().is_ok());
        for (int i = 0; i < ROWS; ++i) ASSERT_TRUE(storage_set(app, damage::key_of(i), damage::value_of(i)).is_ok());
        ASSERT_TRUE(storage_close(app).is_ok());
    }
    Json status() { return storage_db_status(app, "qarn.db").value(); }
    /// Every entry of the open database equals what was written, and there are `expected` of them.
    void expect_only_true_entries(std::size_t expected) {
        Json keys = storage_all_keys(app).value();
        EXPECT_EQ(keys.size(), expected);
        for (const auto& k : keys) {
            const std::string key = k.get<std::string>();
            const int i = std::stoi(key.substr(4));
            EXPECT_EQ(storage_get(app, key).value(), Json(damage::value_of(i))) << key;
        }
    }
};

/// A database of a few thousand entries, some long enough to spill onto overflow
/// pages, and what a page-level read of the intact file says of its b-trees.
class StoragePagesTest : public StorageDamageTest {
protected:
    static constexpr int MANY = 3000;
    static std::string many_value(int i) {
        return i % 97 == 0 ? std::string(9000 + i, static_cast<char>('A' + i % 26))
                           : "v" + std::to_string(i) + std::string(900, 'x');
    }
    struct Layout {
        std::uint32_t root = 0;
        std::uint32_t interior = 0;  //!< an interior page of the table other than its root
        std::uint32_t leaf = 0;      //!< a leaf of the table
        std::size_t leaf_cells = 0;
        std::size_t cells = 0;  //!< entries on the table's leaves
    };
    /// What the sqlcipher shell prints for `sql` over the file, keyed as the database is.
    std::string shell(const std::string& sql) {
        const auto k = key();
        std::string hex;
        for (auto b : k.span()) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
        const fs::path script = app.root() / "shell.sql";
        std::ofstream(script) << "PRAGMA key = \"x'" << hex << "'\";\nPRAGMA cipher_page_size = 4096;\n"
                              << "PRAGMA cipher_hmac_algorithm = HMAC_SHA512;\n"
                              << sql << "\n";
        const std::string cmd = "sqlcipher -batch " + (dir / "qarn.db").string() + " < " + script.string() + " 2>&1";
        std::string out;
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char buf[4096];
            for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
            pclose(p);
        }
        fs::remove(script);
        // The key statement answers "ok".
        return out.starts_with("ok\n") ? out.substr(3) : out;
    }
    Layout fill_many() {
        set_page_check_delay(PAGE_CHECK_DELAY);
        EXPECT_TRUE(init().is_ok());
        EXPECT_TRUE(pragma("BEGIN").empty());
        for (int i = 0; i < MANY; ++i) EXPECT_TRUE(storage_set(app, damage::key_of(i), many_value(i)).is_ok());
        pragma("COMMIT");
        Layout out;
        out.root =
            static_cast<std::uint32_t>(std::stoul(pragma("SELECT rootpage FROM sqlite_master WHERE name = 'kv'")));
        EXPECT_TRUE(storage_close(app).is_ok());
        // The b-tree's pages as SQLite's own page-level reader (the dbstat table of the
        // sqlcipher shell) sees them in the intact file: "pageno type ncell" lines.
        std::istringstream pages(
            shell("SELECT pageno, pagetype, ncell FROM dbstat WHERE name = 'kv' ORDER BY pageno;"));
        std::size_t leaves = 0;
        for (std::string line; std::getline(pages, line);) {
            std::istringstream f(line);
            std::uint32_t no = 0;
            std::string type;
            std::size_t cells = 0;
            char bar = 0;
            f >> no >> bar;
            std::getline(f, type, '|');
            f >> cells;
            out.cells += type == "leaf" ? cells : 0;
            if (type == "internal" && no != out.root && out.interior == 0) out.interior = no;
            if (type == "leaf" && ++leaves == 20) {
                out.leaf = no;
                out.leaf_cells = cells;
            }
        }
        EXPECT_NE(out.interior, 0u) << "the table is three levels deep";
        EXPECT_NE(out.leaf, 0u);
        EXPECT_TRUE(init().is_ok());
        EXPECT_EQ(std::stoi(pragma("SELECT count(*) FROM kv")), MANY);
        EXPECT_TRUE(storage_close(app).is_ok());
        return out;
    }
    qarn_wallet_lib::util::SecretBytes key() {
        auto salt = *qarn_wallet_lib::commands::errors::decode_hex(SALT);
        return derive_db_key(SecretString(std::string("correct horse")), salt).value();
    }
};

// The page-level read decrypts every page itself: on an intact file it finds
// every entry, the long ones through their overflow chains, exactly as written.
TEST_F(StoragePagesTest, APageLevelReadOfAnIntactFileFindsEveryEntry) {
    const Layout layout = fill_many();
    EXPECT_EQ(layout.cells, std::size_t{MANY});
    const PageRead read = read_pages(dir / "qarn.db", key().span());
    EXPECT_TRUE(read.authenticated);
    EXPECT_EQ(read.intact, read.pages);
    ASSERT_EQ(read.rows.size(), std::size_t{MANY});
    EXPECT_EQ(read.keys.size(), std::size_t{MANY});
    for (const auto& [k, v] : read.rows) ASSERT_EQ(v, many_value(std::stoi(k.substr(4)))) << k;
    EXPECT_TRUE(unauthenticated_pages(dir / "qarn.db", key().span()).empty());

    auto wrong = key();
    wrong[0] ^= 1;
    const PageRead other = read_pages(dir / "qarn.db", wrong.span());
    EXPECT_FALSE(other.key_fits());
    EXPECT_TRUE(other.rows.empty());
}

// One damaged page loses only the entries on it: a damaged root, interior page or
// first page hides no leaf. The damaged file is set aside byte for byte, and the
// new database holds every entry of the intact leaves, each as written.
TEST_F(StoragePagesTest, RepairKeepsEveryEntryOnAnIntactLeaf) {
    struct Case {
        const char* what;
        std::uint32_t Layout::*page;  // null: the first page
    };
    for (const Case c : {Case{"the first page", nullptr}, Case{"the table's root", &Layout::root},
                         Case{"an interior page", &Layout::interior}, Case{"a leaf", &Layout::leaf}}) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir);
        const Layout layout = fill_many();
        const std::uint32_t page = c.page == nullptr ? 1 : layout.*(c.page);
        const std::size_t lost = c.page == &Layout::leaf ? layout.leaf_cells : 0;
        damage::overwrite(dir / "qarn.db", (page - 1) * 4096u, 4096);
        const std::string damaged = read_file(dir / "qarn.db");

        ASSERT_TRUE(init().is_ok());
        const Json st = status();
        ASSERT_TRUE(st.contains("repaired")) << "found at open, before anything was written: " << st.dump();
        const std::string copy = st["recovered"]["copy"].get<std::string>();
        EXPECT_EQ(st["quarantined"], Json::array({copy}));
        EXPECT_EQ(st["repaired"], Json::array({copy})) << "a repair's copy is no file that did not open";
        EXPECT_TRUE(read_file(dir / copy) == damaged) << "the damaged copy is the file as it was found";
        EXPECT_EQ(st["recovered"]["entries"], layout.cells - lost);
        EXPECT_EQ(st["recovered"]["keys"], MANY) << "the key index still lists the lost ones";
        Json keys = storage_all_keys(app).value();
        ASSERT_EQ(keys.size(), MANY - lost);
        for (const auto& k : keys) {
            const std::string key = k.get<std::string>();
            ASSERT_EQ(storage_get(app, key).value(), Json(many_value(std::stoi(key.substr(4))))) << key;
        }
        ASSERT_TRUE(storage_close(app).is_ok());
    }
}

// Pages that go bad on disk while the file is open are found by the background
// check once its time comes: the file is repaired and the main window told, with
// the figures the status gives.
TEST_F(StorageDamageTest, TheBackgroundCheckFindsDamageThatAppearsWhileOpen) {
    fill();
    ASSERT_TRUE(init().is_ok());
    app.fake_clock.advance(PAGE_CHECK_DELAY);
    ASSERT_TRUE(qarn_test::wait_until([&] { return logged("[storage] every page of qarn.db is intact"); }));
    EXPECT_FALSE(status().contains("recovered"));

    ASSERT_TRUE(storage_close(app).is_ok());
    ASSERT_TRUE(init().is_ok());
    damage::overwrite(dir / "qarn.db", 4096 * 40, 4096);
    const std::string damaged = read_file(dir / "qarn.db");
    app.fake_clock.advance(PAGE_CHECK_DELAY);
    // The repair marks its copy, files its report and then tells the page: wait for all three.
    ASSERT_TRUE(qarn_test::wait_until([&] {
        const Json now = status();
        return now.contains("repaired") && now.contains("recovered") && !app.events().empty();
    }));
    const Json st = status();
    EXPECT_EQ(read_file(dir / st["recovered"]["copy"].get<std::string>()), damaged);
    const auto events = app.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].label, "main");
    EXPECT_EQ(events[0].event, DAMAGE_EVENT);
    EXPECT_EQ(events[0].payload, st["recovered"]);
    const std::size_t entries = st["recovered"]["entries"].get<std::size_t>();
    EXPECT_GT(entries, std::size_t{ROWS / 2});
    EXPECT_LT(entries, std::size_t{ROWS});
    EXPECT_EQ(st["recovered"]["keys"], ROWS);
    expect_only_true_entries(entries);
}

// Damage that appears while the file is open, before the background check has
// run (its clock does not move here), surfaces as the first "malformed" answer;
// that answer stands, and the file is replaced at once.
TEST_F(StorageDamageTest, DamageFoundWhileRunningIsReplacedOnTheFirstMalformedAnswer) {
    fill();
    ASSERT_TRUE(init().is_ok());
    damage::overwrite(dir / "qarn.db", 4096 * 40, 4096);
    const std::string damaged = read_file(dir / "qarn.db");
    EXPECT_FALSE(status().contains("recovered"));

    // Read every key until one lands on the damaged page.
    std::optional<int> failed;
    for (int i = 0; i < ROWS && !failed; ++i) {
        Outcome got = storage_get(app, damage::key_of(i));
        if (!got.is_ok()) {
            EXPECT_EQ(got.value(), (Json{{"kind", "sqlite"}, {"message", "database disk image is malformed"}}));
            failed = i;
        }
    }
    ASSERT_TRUE(failed) << "a read reached the damaged page";
    const Json st = status();
    ASSERT_TRUE(st.contains("recovered")) << st.dump();
    EXPECT_EQ(read_file(dir / st["recovered"]["copy"].get<std::string>()), damaged);
    const std::size_t entries = st["recovered"]["entries"].get<std::size_t>();
    EXPECT_GT(entries, std::size_t{ROWS / 2});
    EXPECT_LT(entries, std::size_t{ROWS});
    // The same call again works on the new database.
    EXPECT_TRUE(storage_get(app, damage::key_of(*failed)).is_ok());
    expect_only_true_entries(entries);
    ASSERT_TRUE(storage_set(app, damage::key_of(*failed), "written again").is_ok());
    EXPECT_EQ(storage_get(app, damage::key_of(*failed)).value(), Json("written again"));
}

// A repair that cannot finish (its copy into the new file fails, as on a full
// disk) leaves the damaged file in its place byte for byte, with no set-aside copy
// and no half-filled new file: at open the start fails and a later start, once the
// copy works, repairs it; while running the file is open again and still reads.
TEST_F(StorageDamageTest, ARepairThatCannotFinishLeavesTheFileAsFound) {
    struct Reset {
        ~Reset() { fail_repair_copies(false); }
    } reset;
    const auto only_the_file = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        return names;
    };
    fill();
    damage::overwrite(dir / "qarn.db", 4096 * 40, 4096);
    const std::string damaged = read_file(dir / "qarn.db");

    fail_repair_copies(true);
    EXPECT_EQ(init().value()["kind"], "sqlite") << "at open";
    EXPECT_EQ(read_file(dir / "qarn.db"), damaged);
    EXPECT_EQ(only_the_file(), std::vector<std::string>{"qarn.db"});
    EXPECT_FALSE(status().contains("recovered"));
    EXPECT_EQ(storage_get(app, damage::key_of(0)).value()["kind"], "not_initialized") << "nothing stays open";

    fail_repair_copies(false);
    ASSERT_TRUE(init().is_ok()) << "the next start repairs it";
    const std::size_t entries = status()["recovered"]["entries"].get<std::size_t>();
    EXPECT_GT(entries, std::size_t{ROWS / 2});
    expect_only_true_entries(entries);
    ASSERT_TRUE(storage_close(app).is_ok());

    // While running: the damage shows as a malformed read, the repair fails, and the
    // damaged file is open again with every entry that still reads.
    fs::remove_all(dir);
    fill();
    ASSERT_TRUE(init().is_ok());
    damage::overwrite(dir / "qarn.db", 4096 * 40, 4096);
    const std::string again = read_file(dir / "qarn.db");
    fail_repair_copies(true);
    int readable = 0;
    for (int i = 0; i < ROWS; ++i) {
        if (storage_get(app, damage::key_of(i)).is_ok()) ++readable;
    }
    EXPECT_GT(readable, ROWS / 2);
    EXPECT_LT(readable, ROWS);
    EXPECT_EQ(only_the_file(), std::vector<std::string>{"qarn.db"});
    EXPECT_EQ(storage_get(app, damage::key_of(0)).value(), Json(damage::value_of(0))) << "open again";
    EXPECT_TRUE(logged("[storage] the damaged database could not be replaced and stays as it was"));
    ASSERT_TRUE(storage_close(app).is_ok());
    EXPECT_EQ(read_file(dir / "qarn.db"), again);
}

// A repair cut short while it copies (the process killed, the power cut) leaves
// the damaged file in its place: the next start finds the damage again and repairs
// it, instead of opening a new database left empty or half filled at its path as
// if it were the wallet's. Cut short at open and while running alike.
TEST_F(StorageDamageTest, ARepairCutShortLeavesTheDamagedFileInPlace) {
    struct Reset {
        ~Reset() { set_repair_copy_hook({}); }
    } reset;
    const fs::path crashed = app.root() / "crashed";  // the folder as the crash leaves it
    set_repair_copy_hook([&] {
        fs::remove_all(crashed);
        fs::copy(dir, crashed, fs::copy_options::recursive);
    });
    for (const bool while_running : {false, true}) {
        SCOPED_TRACE(while_running ? "while running" : "at open");
        fs::remove_all(dir);
        fs::remove_all(crashed);
        fill();
        if (while_running) {
            ASSERT_TRUE(init().is_ok());
        }
        damage::overwrite(dir / "qarn.db", 4096 * 40, 4096);
        const std::string damaged = read_file(dir / "qarn.db");
        if (while_running) {
            for (int i = 0; i < ROWS && !fs::exists(crashed); ++i) (void)storage_get(app, damage::key_of(i));
        } else {
            ASSERT_TRUE(init().is_ok());
        }
        ASSERT_TRUE(fs::exists(crashed)) << "the repair ran";
        const std::size_t entries = status()["recovered"]["entries"].get<std::size_t>();
        ASSERT_TRUE(storage_close(app).is_ok());

        fs::remove_all(dir);
        fs::copy(crashed, dir, fs::copy_options::recursive);
        EXPECT_TRUE(read_file(dir / "qarn.db") == damaged) << "the damaged file, as it was found";
        EXPECT_EQ(status()["quarantined"], Json::array()) << "nothing was set aside yet";
        ASSERT_TRUE(init().is_ok());
        expect_only_true_entries(entries);
        ASSERT_TRUE(storage_close(app).is_ok());
    }
}

// A database of this installation that does not open (wrong key, or a file written
// without encryption) is told apart in the status, which the page names to the person.
TEST_F(StorageDamageTest, TheStatusSaysWhetherTheFileIsWrittenWithoutEncryption) {
    fill();
    EXPECT_FALSE(status().contains("unencrypted"));
    sqlite3* plain = nullptr;
    ASSERT_EQ(sqlite3_open_v2((dir / "qarn-0a1b2c3d.db").c_str(), &plain, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(plain, "CREATE TABLE kv (k TEXT PRIMARY KEY, v TEXT NOT NULL);", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(plain);
    ASSERT_EQ(read_file(dir / "qarn-0a1b2c3d.db").substr(0, 16), std::string("SQLite format 3\0", 16));
    EXPECT_EQ(init("qarn-0a1b2c3d.db").value(), kind("invalid_key_or_corrupt"));
    EXPECT_EQ(storage_db_status(app, "qarn-0a1b2c3d.db").value()["unencrypted"], true);
    EXPECT_FALSE(storage_db_status(app, "qarn-00000000.db").value().contains("unencrypted")) << "no file";
}

// A full disk (the file may grow no further: the same answer SQLite gives when the
// file system is full): writes fail and are logged once, nothing stored changes,
// and writes work again once there is room.
TEST_F(StorageDamageTest, AFullDiskFailsWritesAndLeavesWhatIsStored) {
    ASSERT_TRUE(init().is_ok());
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(storage_set(app, damage::key_of(i), damage::value_of(i)).is_ok());
    const std::string pages = pragma("PRAGMA page_count");
    EXPECT_EQ(pragma("PRAGMA max_page_count = " + pages), pages);

    const Json full{{"kind", "sqlite"}, {"message", "database or disk is full"}};
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(storage_set(app, "big", std::string(64 * 1024, 'b')).value(), full) << round;
        EXPECT_EQ(storage_set(app, damage::key_of(0), std::string(64 * 1024, 'c')).value(), full) << round;
    }
    const auto count = [&](std::string_view needle) {
        std::lock_guard l(m);
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& s) { return s.find(needle) != std::string::npos; });
    };
    EXPECT_EQ(count("[storage] a write to qarn.db failed (database or disk is full); changes are not saved until it "
                    "works again"),
              1);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(storage_get(app, damage::key_of(i)).value(), Json(damage::value_of(i)));
    EXPECT_TRUE(storage_get(app, "big").value().is_null());
    EXPECT_FALSE(status().contains("recovered")) << "a full disk is not damage";

    pragma("PRAGMA max_page_count = 1073741823");
    ASSERT_TRUE(storage_set(app, "big", std::string(64 * 1024, 'b')).is_ok());
    EXPECT_EQ(count("[storage] writes to qarn.db are saved again"), 1);
    ASSERT_TRUE(storage_close(app).is_ok());
    ASSERT_TRUE(init().is_ok());
    EXPECT_EQ(storage_get(app, "big").value(), Json(std::string(64 * 1024, 'b')));
    EXPECT_EQ(storage_get(app, damage::key_of(0)).value(), Json(damage::value_of(0)));
}

namespace forged {

/// A decrypted file of `pages` pages: page 1 a table leaf of 7 entries whose
/// payloads each keep 479 bytes on the page and go on at page 2, and pages
/// 2..`pages` overflow pages linked as `next` says.
std::vector<std::uint8_t> shared_chain_file(std::uint32_t pages, std::uint32_t (*next)(std::uint32_t, std::uint32_t)) {
    constexpr std::size_t PAGE = DB_PAGE_SIZE;
    constexpr std::size_t LOCAL = 479;
    std::vector<std::uint8_t> file(pages * PAGE, 0);
    const std::size_t size =
        LOCAL + (pages - 1) * (PAGE - DB_PAGE_RESERVE - 4);  // payload: local part and the whole chain
    const std::size_t value = size - 8;  // header (5 bytes: its size, two serial types) and a 3-byte key
    auto* p1 = file.data();
    std::copy_n("SQLite format 3", 16, p1);
    std::uint8_t* h = p1 + 100;
    const int cells = 7;
    const std::size_t content = 100 + 8 + 2 * cells;
    h[0] = 0x0d;
    h[3] = 0;
    h[4] = cells;
    h[5] = static_cast<std::uint8_t>(content >> 8);
    h[6] = static_cast<std::uint8_t>(content);
    std::size_t at = content;
    for (int i = 0; i < cells; ++i) {
        h[8 + 2 * i] = static_cast<std::uint8_t>(at >> 8);
        h[9 + 2 * i] = static_cast<std::uint8_t>(at);
        std::uint8_t* c = p1 + at;
        // payload size (3-byte varint), row id, record header, key "k-0".."k-6"
        c[0] = static_cast<std::uint8_t>(0x80 | (size >> 14));
        c[1] = static_cast<std::uint8_t>(0x80 | ((size >> 7) & 0x7f));
        c[2] = static_cast<std::uint8_t>(size & 0x7f);
        c[3] = static_cast<std::uint8_t>(i + 1);
        const std::size_t vt = 2 * value + 13;
        const std::uint8_t rec[] = {5,
                                    2 * 3 + 13,
                                    static_cast<std::uint8_t>(0x80 | (vt >> 14)),
                                    static_cast<std::uint8_t>(0x80 | ((vt >> 7) & 0x7f)),
                                    static_cast<std::uint8_t>(vt & 0x7f),
                                    'k',
                                    '-',
                                    static_cast<std::uint8_t>('0' + i)};
        std::copy(std::begin(rec), std::end(rec), c + 4);
        std::fill(c + 4 + sizeof rec, c + 4 + LOCAL, std::uint8_t{'v'});
        c[4 + LOCAL + 3] = 2;  // the chain starts at page 2
        at += 4 + LOCAL + 4;
    }
    for (std::uint32_t p = 2; p <= pages; ++p) {
        std::uint8_t* o = file.data() + (p - 1) * PAGE;
        const std::uint32_t n = next(p, pages);
        o[0] = static_cast<std::uint8_t>(n >> 24);
        o[1] = static_cast<std::uint8_t>(n >> 16);
        o[2] = static_cast<std::uint8_t>(n >> 8);
        o[3] = static_cast<std::uint8_t>(n);
        std::fill(o + 4, o + PAGE - DB_PAGE_RESERVE, std::uint8_t{'v'});
    }
    return file;
}

}  // namespace forged

// Forged overflow links cannot make the read hold more than the file: a chain
// that several cells claim serves the first of them, a chain that loops serves
// none, and either way the read ends.
TEST(StoragePagesForgedTest, AnOverflowPageServesOneEntryAtMost) {
    struct Case {
        const char* name;
        std::uint32_t (*next)(std::uint32_t, std::uint32_t);
        std::size_t rows;
    };
    const Case cases[] = {
        {"one chain, seven cells", [](std::uint32_t p, std::uint32_t pages) { return p == pages ? 0u : p + 1; }, 1},
        {"a chain that loops on itself", [](std::uint32_t, std::uint32_t) { return 2u; }, 0},
    };
    for (const auto& c : cases) {
        const auto file = forged::shared_chain_file(40, c.next);
        for (const bool authenticated : {true, false}) {
            const PageRead read = read_plain_pages(file, authenticated);
            std::size_t held = 0;
            for (const auto& [k, v] : read.rows) held += k.size() + v.size();
            EXPECT_EQ(read.rows.size(), c.rows) << c.name;
            EXPECT_LE(held, file.size()) << c.name;
        }
    }
}
