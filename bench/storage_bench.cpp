// The encrypted key-value database: storage_get and storage_set on an open database
// of 10,000 keys (targets: at most 0.2 ms and 1 ms), and the time storage_init
// takes beyond its Argon2id derivation (target: at most 20 ms), with BM_PageCheck
// the page authentication storage_init adds and the page-level read a repair
// adds. Read the medians.
// BM_RawPreparedGet is the anchor of storage_get: the same read straight on the
// connection with one statement prepared beforehand. After the Google Benchmark
// figures the two are also timed in interleaved rounds, so both see the same
// machine load, and their ratio is printed (target: at most 1.2).
// Each set writes a value that differs from the one stored, so every set is a
// real write of a changed row.
// BM_StorageSet is the cost of one durable write (synchronous EXTRA, as every
// opened database runs); BM_StorageSetWithoutFolderSync is the same write under
// the library's default FULL, whose commit is not yet durable when it returns, so
// the difference is what durability costs. Both depend on the file system under
// the temporary folder (TMPDIR): on tmpfs a sync costs nothing.
#include "bench_app.hpp"
#include "commands/storage.hpp"
#include "security/storage/database.hpp"
#include "security/storage/pages.hpp"

#include <argon2.h>
#include <benchmark/benchmark.h>
#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

namespace storage = qarn_wallet_lib::commands::storage;
namespace pages = qarn_wallet_lib::security::storage::pages;
namespace database = qarn_wallet_lib::security::storage::database;
namespace fs = std::filesystem;

fs::path fresh_data_dir() {
    fs::path dir = fs::temp_directory_path() / ("qarn-storage-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    return dir;
}

/// Just enough of an application for the storage commands: a data folder and the state.
class BenchApp final : public qarn_bench::BenchApp<> {
public:
    BenchApp() : qarn_bench::BenchApp<>(fresh_data_dir()) { states().manage<database::DbState>(); }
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
    database::DbState::Locked locked(app.state<database::DbState>());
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
            if (!storage::storage_set(*a, "store:key-" + std::to_string(i), std::string(200, 'v')).is_ok())
                std::abort();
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

/// A 200-byte value that differs from every earlier one: the serial number first.
std::string changed_value(std::uint64_t serial) {
    std::string v = std::to_string(serial);
    v.resize(200, 'w');
    return v;
}

std::uint64_t g_serial = 0;

/// The raw anchor: one statement prepared on the connection beforehand; each read
/// binds the key, steps, copies the value out and resets.
class RawGet {
public:
    explicit RawGet(BenchApp& app) : m_locked(app.state<database::DbState>()) {
        if (sqlite3_prepare_v2(m_locked.connection(), "SELECT v FROM kv WHERE k = ?1", -1, &m_stmt, nullptr) !=
            SQLITE_OK)
            std::abort();
    }
    ~RawGet() { sqlite3_finalize(m_stmt); }
    std::string get(const std::string& key) {
        sqlite3_bind_text(m_stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
        std::string out;
        if (sqlite3_step(m_stmt) == SQLITE_ROW)
            out.assign(reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, 0)),
                       static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, 0)));
        sqlite3_reset(m_stmt);
        return out;
    }

private:
    database::DbState::Locked m_locked;
    sqlite3_stmt* m_stmt = nullptr;
};

void BM_RawPreparedGet(benchmark::State& state) {
    BenchApp& app = filled_app();
    RawGet raw(app);
    int i = 0;
    for (auto _ : state) {
        auto r = raw.get("store:key-" + std::to_string(i));
        benchmark::DoNotOptimize(r);
        i = (i + 7919) % KEYS;
    }
}
BENCHMARK(BM_RawPreparedGet)->Unit(benchmark::kMicrosecond)->Repetitions(7)->ReportAggregatesOnly(true);

void BM_StorageSet(benchmark::State& state) {
    BenchApp& app = filled_app();
    int i = 0;
    for (auto _ : state) {
        auto r = storage::storage_set(app, "store:key-" + std::to_string(i), changed_value(++g_serial));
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
        auto r = storage::storage_set(app, "store:key-" + std::to_string(i), changed_value(++g_serial));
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
    auto key = database::derive_db_key(qarn_wallet_lib::util::SecretString(std::string("bench passphrase")), salt);
    if (!key.ok()) std::abort();
    for (auto _ : state) {
        auto db = database::open_database(path, [&] { return key.value().clone(); });
        if (!db.ok()) std::abort();
        state.PauseTiming();
        sqlite3_close_v2(db.value());
        state.ResumeTiming();
    }
    if (!open(app)) std::abort();
}
BENCHMARK(BM_StorageInitBeyondArgon2id)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

/// What storage_init adds for the check at open: every page of the file of 10,000
/// keys read and authenticated; and what a repair adds: the page-level read of
/// every entry on the table's leaves.
void BM_PageCheck(benchmark::State& state, bool read_entries) {
    BenchApp& app = filled_app();
    const auto path = *app.local_data_dir() / "qarn.db";
    const std::vector<std::uint8_t> salt = *qarn_wallet_lib::commands::errors::decode_hex(SALT);
    auto key = database::derive_db_key(qarn_wallet_lib::util::SecretString(std::string("bench passphrase")), salt);
    if (!key.ok()) std::abort();
    std::size_t pages = 0;
    for (auto _ : state) {
        if (read_entries) {
            auto read = pages::read_pages(path, key.value().span());
            if (read.rows.size() != KEYS) std::abort();
            pages = read.pages;
        } else {
            if (!pages::unauthenticated_pages(path, key.value().span()).empty()) std::abort();
        }
    }
    state.counters["bytes"] = static_cast<double>(fs::file_size(path));
    if (read_entries) state.counters["pages"] = static_cast<double>(pages);
}
BENCHMARK_CAPTURE(BM_PageCheck, authenticate, false)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_PageCheck, read_entries, true)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

double median(std::vector<double> xs) {
    std::sort(xs.begin(), xs.end());
    const std::size_t m = xs.size() / 2;
    return xs.size() % 2 != 0 ? xs[m] : (xs[m - 1] + xs[m]) / 2;
}

double thread_cpu_us() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

/// storage_get against the raw prepared read, in alternating rounds of 2,000 reads
/// each; prints both medians and the median of the per-round ratios, in wall time
/// and in the thread's CPU time (which a loaded machine disturbs less).
void paired_get() {
    BenchApp& app = filled_app();
    constexpr int ROUNDS = 31;
    constexpr int PER_ROUND = 2000;
    std::vector<double> ours, anchor, ratios, ours_cpu, anchor_cpu, ratios_cpu;
    std::size_t sink = 0;
    int i = 0;
    const auto time_us = [&](auto&& read) {
        const double c0 = thread_cpu_us();
        const auto t0 = std::chrono::steady_clock::now();
        for (int n = 0; n < PER_ROUND; ++n) {
            read("store:key-" + std::to_string(i));
            i = (i + 7919) % KEYS;
        }
        const double wall = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        return std::pair{wall / PER_ROUND, (thread_cpu_us() - c0) / PER_ROUND};
    };
    for (int r = 0; r < ROUNDS + 1; ++r) {
        const auto a = time_us([&](std::string key) {
            auto o = storage::storage_get(app, std::move(key));
            sink += o.value().is_string() ? 1 : 0;
        });
        std::pair<double, double> b;
        {
            RawGet raw(app);
            b = time_us([&](const std::string& key) { sink += raw.get(key).size(); });
        }
        if (r == 0) continue;  // warm-up round
        ours.push_back(a.first);
        anchor.push_back(b.first);
        ratios.push_back(a.first / b.first);
        ours_cpu.push_back(a.second);
        anchor_cpu.push_back(b.second);
        ratios_cpu.push_back(a.second / b.second);
    }
    benchmark::DoNotOptimize(sink);
    std::printf(
        "\nPAIR storage get: storage_get %.2f us (CPU %.2f us), raw prepared get %.2f us (CPU %.2f us), "
        "ratio %.3f wall, %.3f CPU (target <= 1.2; medians of %d interleaved rounds of %d reads)\n",
        median(ours), median(ours_cpu), median(anchor), median(anchor_cpu), median(ratios), median(ratios_cpu), ROUNDS,
        PER_ROUND);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    paired_get();
    return 0;
}
