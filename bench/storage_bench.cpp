// The encrypted key-value database: storage_get and storage_set on an open database
// of 10,000 keys (targets: at most 0.2 ms and 1 ms), and the time storage_init
// takes beyond its Argon2id derivation (target: at most 20 ms). Read the medians.
// BM_StorageSet is the cost of one durable write (synchronous EXTRA, as every
// opened database runs); BM_StorageSetWithoutFolderSync is the same write under
// the library's default FULL, whose commit is not yet durable when it returns, so
// the difference is what durability costs. Both depend on the file system under
// the temporary folder (TMPDIR): on tmpfs a sync costs nothing.
#include "bench_app.hpp"
#include "commands/storage.hpp"

#include <argon2.h>
#include <benchmark/benchmark.h>
#include <sqlcipher/sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

namespace {

namespace storage = qarn_wallet_lib::commands::storage;
namespace fs = std::filesystem;

fs::path fresh_data_dir() {
    fs::path dir = fs::temp_directory_path() / ("qarn-storage-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    return dir;
}

/// Just enough of an application for the storage commands: a data folder and the state.
class BenchApp final : public qarn_bench::BenchApp<> {
public:
    BenchApp() : qarn_bench::BenchApp<>(fresh_data_dir()) { states().manage<storage::DbState>(); }
    ~BenchApp() override {
        std::error_code ec;
        fs::remove_all(*local_data_dir(), ec);
    }
};

constexpr int KEYS = 10'000;
const std::string SALT = "00112233445566778899aabbccddeeff";

bool open(BenchApp& app) {
    return storage::storage_init(app, qarn_wallet_lib::util::SecretString(std::string("bench passphrase")), SALT,
                                 "qarn.db")
        .is_ok();
}

void exec(BenchApp& app, const char* sql) {
    storage::DbState::Locked locked(app.state<storage::DbState>());
    if (sqlite3_exec(locked.connection(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

/// One database of 10,000 keys, opened once for the benchmarks. The keys are
/// written in one transaction so that filling it costs one commit, not 10,000.
BenchApp& filled_app() {
    static BenchApp* app = [] {
        auto* a = new BenchApp();
        if (!open(*a)) std::abort();
        exec(*a, "BEGIN");
        for (int i = 0; i < KEYS; ++i) {
            if (!storage::storage_set(*a, "store:key-" + std::to_string(i), std::string(200, 'v')).is_ok()) std::abort();
        }
        exec(*a, "COMMIT");
        return a;
    }();
    return *app;
}

void BM_StorageGet(benchmark::State& state) {
    BenchApp& app = filled_app();
    int i = 0;
    for (auto _ : state) {
        auto r = storage::storage_get(app, "store:key-" + std::to_string(i));
        benchmark::DoNotOptimize(r);
        i = (i + 7919) % KEYS;
    }
}
BENCHMARK(BM_StorageGet)->Unit(benchmark::kMicrosecond)->Repetitions(7)->ReportAggregatesOnly(true);

void BM_StorageSet(benchmark::State& state) {
    BenchApp& app = filled_app();
    int i = 0;
    for (auto _ : state) {
        auto r = storage::storage_set(app, "store:key-" + std::to_string(i), std::string(200, 'w'));
        benchmark::DoNotOptimize(r);
        i = (i + 7919) % KEYS;
    }
}
BENCHMARK(BM_StorageSet)->Unit(benchmark::kMicrosecond)->Repetitions(7)->ReportAggregatesOnly(true);

void BM_StorageSetWithoutFolderSync(benchmark::State& state) {
    BenchApp& app = filled_app();
    exec(app, "PRAGMA synchronous = FULL");
    int i = 0;
    for (auto _ : state) {
        auto r = storage::storage_set(app, "store:key-" + std::to_string(i), std::string(200, 'x'));
        benchmark::DoNotOptimize(r);
        i = (i + 7919) % KEYS;
    }
    exec(app, "PRAGMA synchronous = EXTRA");
}
BENCHMARK(BM_StorageSetWithoutFolderSync)->Unit(benchmark::kMicrosecond)->Repetitions(7)->ReportAggregatesOnly(true);

void BM_Argon2id(benchmark::State& state) {
    unsigned char out[32];
    const unsigned char salt[16] = {};
    for (auto _ : state) {
        argon2id_hash_raw(3, 65536, 1, "bench passphrase", 16, salt, 16, out, 32);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_Argon2id)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)->ReportAggregatesOnly(true);

/// What storage_init does beyond its Argon2id run: open, key, cipher settings, the
/// proof read, the schema and the version check, on an existing database of 10,000
/// keys, with a key derived once beforehand.
void BM_StorageInitBeyondArgon2id(benchmark::State& state) {
    BenchApp& app = filled_app();
    (void)storage::storage_close(app);
    const auto path = *app.local_data_dir() / "qarn.db";
    const std::vector<std::uint8_t> salt = *qarn_wallet_lib::commands::errors::decode_hex(SALT);
    auto key = storage::derive_db_key(qarn_wallet_lib::util::SecretString(std::string("bench passphrase")), salt);
    if (!key.ok()) std::abort();
    for (auto _ : state) {
        auto db = storage::open_database(path, [&] { return key.value().clone(); });
        if (!db.ok()) std::abort();
        state.PauseTiming();
        sqlite3_close_v2(db.value());
        state.ResumeTiming();
    }
    if (!open(app)) std::abort();
}
BENCHMARK(BM_StorageInitBeyondArgon2id)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

}  // namespace
