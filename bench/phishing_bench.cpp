// Phishing-list benchmarks: the median lookup (URL parse and match) and the time to
// verify, inflate, parse and compile a list, for the built-in list and for a
// generated list of 200,000 blocked domains; then eth-phishing-detect's own
// checker (Node) on the same hosts, with the ratio of the per-lookup times.
// Targets: lookup at most 10 µs, load at most 300 ms, at least 100 times faster than Node.
// Last, the load of the 200,000-entry list (verify, inflate, parse, compile) beside
// Node's gunzip and JSON.parse of the same compressed body, in interleaved rounds
// (target: at most 1x), in wall time and in CPU time.
#include "net/url.hpp"
#include "security/phishing/builtin.hpp"
#include "security/phishing/file.hpp"
#include "security/phishing/list.hpp"
#include "security/phishing/matcher.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace ph = qarn_wallet_lib::security::phishing;
namespace url = qarn_wallet_lib::net::url;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Two parent steps lead from bench/phishing_bench.cpp to the root. If the compiler was given a
// relative path, it is resolved against the directory the benchmark is started from.
const fs::path SOURCE_ROOT = fs::absolute(fs::path(__FILE__)).parent_path().parent_path();
const fs::path DETECTOR = SOURCE_ROOT / "web" / "node_modules" / "eth-phishing-detect";

// Compresses the whole input in one call. Adding 16 to MAX_WBITS selects the gzip wrapper instead
// of the zlib one, which Node's gunzipSync needs in paired_load.
Bytes gzip(const std::string& in) {
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    // deflateBound needs the initialised stream, so it comes after deflateInit2. A buffer of at
    // least that size lets the single Z_FINISH call complete; a smaller one would need a loop.
    Bytes out(deflateBound(&zs, in.size()) + 64);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    // Cuts the buffer from its upper bound down to the bytes actually written.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// A list file signed with a throwaway benchmark key.
Bytes sign_list(const std::string& payload, ph::PinnedKey& pin) {
    // Each call makes a new key pair. The public half goes out through `pin` and the secret half
    // is dropped on return, so the returned file verifies only with the pin filled in by the same
    // call.
    unsigned char pk[32], sk[64];
    crypto_sign_keypair(pk, sk);
    std::copy(pk, pk + 32, pin.public_key.begin());
    pin.key_id = 99;
    const Bytes body = gzip(payload);
    // The signed message is the prefix, one NUL byte and the compressed body. The NUL is pushed
    // separately because assigning a literal stops before its terminator. The magic and key id are
    // not part of the message.
    std::string msg = "qarn-phishing-list/v1";
    msg.push_back('\0');
    msg.append(body.begin(), body.end());
    unsigned char sig[64];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), sk);
    // Layout: 8 bytes of magic, 8 of key id, 64 of signature, then the gzip body from byte 80.
    Bytes f(ph::LIST_MAGIC, ph::LIST_MAGIC + 8);
    // The id is written lowest byte first: 99 becomes 0x63 followed by seven zero bytes.
    for (int i = 0; i < 8; ++i) f.push_back(static_cast<std::uint8_t>(pin.key_id >> (8 * i)));
    f.insert(f.end(), sig, sig + 64);
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

// `list` is compiled from `file` under `pins`, so the three must change together. `node_config`
// stays null when the detector package is not installed, and node_ns_per_lookup checks for that.
struct Corpus {
    std::string name;
    Bytes file;
    std::vector<ph::PinnedKey> pins;
    ph::PhishingList list;
    std::vector<std::string> hosts;  // looked up as https://<host>/
    nlohmann::json node_config;      // the same list in eth-phishing-detect's configuration form
};

// Runs the full load from file bytes to matcher, both to set up a corpus and as the timed work of
// bm_load and paired_load. A list that fails to verify ends the process, since no later figure
// would mean anything.
ph::PhishingList compile(const Corpus& c) {
    auto r = ph::verify_phishing_list(c.file, c.pins);
    if (auto* e = std::get_if<ph::PhishingListError>(&r)) {
        std::cerr << c.name << ": " << e->text() << "\n";
        std::exit(1);
    }
    return ph::build_phishing_list(std::get<ph::Payload>(r), ph::ListOrigin::Bundled);
}

// Takes one draw from `rng` per character, so a change in length or call order shifts everything
// generated afterwards.
std::string random_label(std::mt19937_64& rng, std::size_t len) {
    static const char* alpha = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    for (std::size_t i = 0; i < len; ++i) s += alpha[rng() % 36];
    return s;
}

// Makes 1,000 hosts in rotation: 334 listed names as they are, 333 with "login." in front and 333
// random .com names of 6 to 15 characters before the suffix. `listed` must not be empty, because
// its size is the divisor of the draw.
std::vector<std::string> sample_hosts(const std::vector<std::string>& listed, std::mt19937_64& rng) {
    std::vector<std::string> hosts;
    for (int i = 0; i < 1000; ++i) {
        const std::string& l = listed[rng() % listed.size()];
        switch (i % 3) {
            case 0: hosts.push_back(l); break;
            case 1: hosts.push_back("login." + l); break;
            default: hosts.push_back(random_label(rng, 6 + rng() % 10) + ".com"); break;
        }
    }
    return hosts;
}

// A missing or malformed file makes the parse throw, so callers test that the file exists first.
nlohmann::json read_json(const fs::path& p) {
    std::ifstream in(p);
    return nlohmann::json::parse(in);
}

Corpus builtin_corpus(std::mt19937_64& rng) {
    Corpus c;
    c.name = "built-in";
    const auto f = ph::builtin_list_file();
    c.file.assign(f.begin(), f.end());
    c.pins = ph::build_pinned_keys();
    c.list = compile(c);
    std::vector<std::string> listed;
    for (const auto& cfg : c.list.configs) listed.insert(listed.end(), cfg.block.begin(), cfg.block.end());
    // Keeps sample_hosts from dividing by zero when the built-in list blocks nothing.
    if (listed.empty()) listed.push_back("example.com");
    c.hosts = sample_hosts(listed, rng);
    // Node gets the configuration shipped with its own package here, not a conversion of the
    // built-in list.
    if (fs::exists(DETECTOR / "src" / "config.json")) c.node_config = read_json(DETECTOR / "src" / "config.json");
    return c;
}

Corpus generated_corpus(std::mt19937_64& rng) {
    Corpus c;
    c.name = "200,000 generated";
    std::vector<std::string> blocked;
    blocked.reserve(200'000);
    static const char* tlds[] = {".com", ".net", ".io", ".xyz", ".app", ".org"};
    // Labels have 8 to 19 characters before the suffix. Repeats are not filtered out.
    for (int i = 0; i < 200'000; ++i) blocked.push_back(random_label(rng, 8 + rng() % 12) + tlds[rng() % 6]);
    // These values serve only when the package is absent. Otherwise the fuzzy list and tolerance
    // come from its configuration, and the same two values go into both our payload and Node's, so
    // both checkers face the same fuzzy work.
    nlohmann::json fuzzy = nlohmann::json::array({"metamask.io", "myetherwallet.com", "opensea.io", "etherscan.io"});
    int tolerance = 2;
    if (fs::exists(DETECTOR / "src" / "config.json")) {
        const auto cfg = read_json(DETECTOR / "src" / "config.json");
        fuzzy = cfg.at("fuzzylist");
        tolerance = cfg.value("tolerance", 2);
    }
    const std::uint64_t version = 1'765'756'800;
    // The ordered type writes keys in the order they are added here; plain nlohmann::json would
    // sort them.
    nlohmann::ordered_json p;
    p["format"] = 1;
    p["version"] = version;
    p["generatedAt"] = "2025-12-15T00:00:00Z";
    p["configs"] = nlohmann::ordered_json::array(
        {{{"name", "metamask"}, {"tolerance", tolerance}, {"blocklist", blocked}, {"fuzzylist", fuzzy}}});
    // The pin must exist before sign_list fills it through the reference, and file and pin must
    // both be ready before compile reads them.
    c.pins.resize(1);
    c.file = sign_list(p.dump(), c.pins[0]);
    c.list = compile(c);
    c.hosts = sample_hosts(blocked, rng);
    // The same domains again in the detector's own form. The whitelist is empty because the
    // payload above carries no allowed names.
    c.node_config = {{"version", 2},
                     {"tolerance", tolerance},
                     {"whitelist", nlohmann::json::array()},
                     {"blacklist", blocked},
                     {"fuzzylist", fuzzy}};
    return c;
}

// Walks the hosts in a circle, so with 1,000 hosts iteration 1,000 is back at the first. Building
// the text and parsing it are part of the timing.
void bm_lookup(benchmark::State& state, const Corpus* c) {
    std::size_t i = 0, blocked = 0;
    for (auto _ : state) {
        const auto u = url::parse("https://" + c->hosts[i++ % c->hosts.size()] + "/");
        const auto out = ph::match_url(c->list, *u);
        blocked += std::holds_alternative<ph::PhishingHit>(out) ? 1 : 0;
        benchmark::DoNotOptimize(out);
    }
    // The divisor is at least 1, so a run without iterations reports 0 instead of dividing by
    // zero.
    state.counters["blocked_share"] = static_cast<double>(blocked) / static_cast<double>(std::max<std::size_t>(i, 1));
}

// The match alone, on URLs parsed beforehand (like for like with a checker that is handed a host name).
void bm_match(benchmark::State& state, const Corpus* c) {
    // Parsed before the loop and so not timed. The results are dereferenced directly, which
    // requires every host in the corpus to form a valid URL.
    std::vector<url::Url> urls;
    for (const auto& h : c->hosts) urls.push_back(*url::parse("https://" + h + "/"));
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(ph::match_url(c->list, urls[i++ % urls.size()]));
}

// The compiled list dies at the end of each iteration, so freeing it is timed along with building
// it.
void bm_load(benchmark::State& state, const Corpus* c) {
    for (auto _ : state) {
        auto list = compile(*c);
        benchmark::DoNotOptimize(list.blocked);
    }
    state.counters["file_bytes"] = static_cast<double>(c->file.size());
}

// Our mean lookup in ns over the whole host set, timed by hand for the Node
// comparison: with the URL parse, and the match alone on parsed URLs.
std::pair<double, double> our_ns_per_lookup(const Corpus& c) {
    const int rounds = 200;
    std::size_t sink = 0;
    // Total lookups per timing: 200 rounds of 1,000 hosts make 200,000, so 100 ms in all would be
    // 500 ns each.
    const double n = rounds * static_cast<double>(c.hosts.size());
    auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r)
        for (const auto& h : c.hosts) {
            const auto u = url::parse("https://" + h + "/");
            sink += std::holds_alternative<ph::PhishingHit>(ph::match_url(c.list, *u)) ? 1 : 0;
        }
    auto t1 = std::chrono::steady_clock::now();
    const double with_parse = std::chrono::duration<double, std::nano>(t1 - t0).count() / n;
    std::vector<url::Url> urls;
    for (const auto& h : c.hosts) urls.push_back(*url::parse("https://" + h + "/"));
    // The clock restarts after the URLs are parsed, which leaves matching alone in the second
    // figure.
    t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r)
        for (const auto& u : urls) sink += std::holds_alternative<ph::PhishingHit>(ph::match_url(c.list, u)) ? 1 : 0;
    t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(sink);
    return {with_parse, std::chrono::duration<double, std::nano>(t1 - t0).count() / n};
}

// eth-phishing-detect's checker on the same hosts: mean ns per check, or a negative value.
double node_ns_per_lookup(const Corpus& c) {
    // A missing detector, a null configuration, a failed start of the command and a run without
    // output all give -1. Output that is not a number gives 0 through atof, and main treats both
    // as unavailable.
    if (!fs::exists(DETECTOR / "src" / "detector.js") || c.node_config.is_null()) return -1;
    // The process id in the name keeps two runs at the same time from sharing a folder.
    const fs::path dir = fs::temp_directory_path() / fmt::format("qarn-phishing-bench-{}", ::getpid());
    fs::create_directories(dir);
    // The temporary stream closes at the end of the statement, so the file is complete before Node
    // reads it. The braces around the hosts file serve the same purpose.
    std::ofstream(dir / "config.json") << c.node_config.dump();
    {
        std::ofstream h(dir / "hosts.txt");
        for (const auto& x : c.hosts) h << x << "\n";
    }
    // The script makes 3 untimed rounds to let the JIT warm up, then 20 timed ones: 20,000 checks
    // for 1,000 hosts. It prints the mean first because only the leading number of the line is
    // read back.
    std::ofstream(dir / "run.js") << R"JS(
const fs = require('fs');
const Detector = require(process.argv[2]);
const d = new Detector(JSON.parse(fs.readFileSync(process.argv[3], 'utf8')));
const hosts = fs.readFileSync(process.argv[4], 'utf8').split('\n').filter(Boolean);
let sink = 0;
for (let r = 0; r < 3; r++) for (const h of hosts) sink += d.check(h).result ? 1 : 0;
const rounds = 20;
const t0 = process.hrtime.bigint();
for (let r = 0; r < rounds; r++) for (const h of hosts) sink += d.check(h).result ? 1 : 0;
const t1 = process.hrtime.bigint();
console.log(Number(t1 - t0) / (rounds * hosts.length), sink);
)JS";
    const std::string cmd =
        fmt::format("node '{}' '{}' '{}' '{}'", (dir / "run.js").string(), (DETECTOR / "src" / "detector.js").string(),
                    (dir / "config.json").string(), (dir / "hosts.txt").string());
    double ns = -1;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[256] = {0};
        if (std::fgets(buf, sizeof buf, p) != nullptr) ns = std::atof(buf);
        ::pclose(p);
    }
    fs::remove_all(dir);
    return ns;
}

// Takes its argument by value, so sorting leaves the caller's samples in order. {3, 1, 2} gives 2
// and {4, 1, 3, 2} gives 2.5. The input must not be empty: the even branch would read before the
// first element.
double median(std::vector<double> xs) {
    std::sort(xs.begin(), xs.end());
    const std::size_t m = xs.size() / 2;
    return xs.size() % 2 != 0 ? xs[m] : (xs[m - 1] + xs[m]) / 2;
}

// Counts the calling thread only, so work done on any other thread would not show. Node's cpuUsage
// covers its whole process.
double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

/// Our whole load of `c` beside Node's gunzip + JSON.parse of the same compressed
/// body: chunks of three rounds each, alternating, so both see the same load.
void paired_load(const Corpus& c) {
    const fs::path dir = fs::temp_directory_path() / fmt::format("qarn-phishing-pair-{}", ::getpid());
    fs::create_directories(dir);
    {
        // Drops our header, leaving a plain gzip stream that gunzipSync can read. The scope closes
        // the file before the first Node process opens it.
        std::ofstream gz(dir / "list.json.gz", std::ios::binary);
        gz.write(reinterpret_cast<const char*>(c.file.data()) + ph::LIST_HEADER_LEN,
                 static_cast<std::streamsize>(c.file.size() - ph::LIST_HEADER_LEN));
    }
    // Each process runs one warm-up round first and reports the rest: wall ms, CPU ms.
    std::ofstream(dir / "load.js") << R"JS(
const fs = require('fs');
const zlib = require('zlib');
const gz = fs.readFileSync(process.argv[2]);
const rounds = Number(process.argv[3]);
let sink = 0;
for (let r = 0; r <= rounds; r++) {
  const c0 = process.cpuUsage();
  const t0 = process.hrtime.bigint();
  const v = JSON.parse(zlib.gunzipSync(gz).toString('utf8'));
  const t1 = process.hrtime.bigint();
  const c = process.cpuUsage(c0);
  sink += v.configs.length;
  if (r > 0) console.log(Number(t1 - t0) / 1e6, (c.user + c.system) / 1e3);
}
if (sink < 0) console.log(sink);
)JS";
    // 7 chunks of 3 rounds give 21 samples a side. Node's extra warm-up round is never printed, so
    // each process adds exactly 3 lines.
    constexpr int CHUNKS = 7, PER_CHUNK = 3;
    std::vector<double> node_wall, node_cpu, our_wall, our_cpu;
    for (int chunk = 0; chunk < CHUNKS; ++chunk) {
        const std::string cmd =
            fmt::format("node '{}' '{}' {}", (dir / "load.js").string(), (dir / "list.json.gz").string(), PER_CHUNK);
        if (FILE* p = ::popen(cmd.c_str(), "r")) {
            double w = 0, cpu = 0;
            // Stops at the end of the output or at the first line that is not two numbers. Without
            // Node nothing is read and both vectors stay empty.
            while (std::fscanf(p, "%lf %lf", &w, &cpu) == 2) {
                node_wall.push_back(w);
                node_cpu.push_back(cpu);
            }
            ::pclose(p);
        }
        // Our side needs no warm-up of its own here, as generated_corpus has already compiled this
        // list once.
        for (int r = 0; r < PER_CHUNK; ++r) {
            const double c0 = thread_cpu_ms();
            const auto t0 = std::chrono::steady_clock::now();
            auto list = compile(c);
            benchmark::DoNotOptimize(list.blocked);
            // Both samples are taken while `list` is still alive, so freeing it is not counted
            // here, unlike in bm_load.
            our_wall.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            our_cpu.push_back(thread_cpu_ms() - c0);
        }
    }
    fs::remove_all(dir);
    // Also keeps median from being called on an empty vector.
    if (node_wall.empty()) {
        std::cout << fmt::format("\nPAIR phishing list load ({}): ours {:.1f} ms (CPU {:.1f} ms); Node unavailable\n",
                                 c.name, median(our_wall), median(our_cpu));
        return;
    }
    // A ratio below 1 means our load is quicker: 150 ms against 200 ms prints 0.75.
    std::cout << fmt::format(
        "\nPAIR phishing list load ({}): verify+inflate+parse+compile {:.1f} ms (CPU {:.1f} ms), Node "
        "gunzip+JSON.parse "
        "{:.1f} ms (CPU {:.1f} ms), ratio {:.2f} wall, {:.2f} CPU (target <= 1; medians of {} interleaved rounds "
        "each)\n",
        c.name, median(our_wall), median(our_cpu), median(node_wall), median(node_cpu),
        median(our_wall) / median(node_wall), median(our_cpu) / median(node_cpu), CHUNKS * PER_CHUNK);
}

}  // namespace

int main(int argc, char** argv) {
    // Has to run before any signing or verification. It returns 1 when the library is already
    // initialised, so only a negative result is a failure.
    if (sodium_init() < 0) return 1;
    // The fixed seed gives the same generated domains on each run. Both corpora draw from this one
    // generator, so building them in another order would change their contents.
    std::mt19937_64 rng(42);
    static Corpus builtin = builtin_corpus(rng);
    static Corpus generated = generated_corpus(rng);

    // The registered benchmarks keep these addresses, so both corpora must live until
    // RunSpecifiedBenchmarks returns.
    for (const Corpus* c : {&builtin, &generated}) {
        benchmark::RegisterBenchmark(("lookup/" + c->name).c_str(), bm_lookup, c)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true);
        benchmark::RegisterBenchmark(("match_only/" + c->name).c_str(), bm_match, c)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true);
        benchmark::RegisterBenchmark(("verify_inflate_compile/" + c->name).c_str(), bm_load, c)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(3)
            ->ReportAggregatesOnly(true);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::cout
        << "\nPer-lookup comparison with eth-phishing-detect (Node) on the same hosts (target: ours >= 100x faster).\n"
           "Node's checker is handed a host name; ours is shown parsing the whole URL too, and matching alone:\n";
    // Timed by hand after the library has finished, so this part and paired_load run whatever
    // benchmark filter is given on the command line.
    for (const Corpus* c : {&builtin, &generated}) {
        const auto [with_parse, match_only] = our_ns_per_lookup(*c);
        const double node = node_ns_per_lookup(*c);
        if (node <= 0) {
            std::cout << fmt::format(
                "  {:<18} ours {:>6.0f} ns (with URL parse), {:>6.0f} ns (match); Node checker "
                "unavailable (run scripts/setup.sh)\n",
                c->name, with_parse, match_only);
            continue;
        }
        // The factor is Node's time divided by ours: 50,000 ns against 500 ns prints 100x.
        std::cout << fmt::format(
            "  {:<18} node {:>9.0f} ns; ours {:>6.0f} ns with URL parse ({:.0f}x), {:>6.0f} ns "
            "match alone ({:.0f}x)\n",
            c->name, node, with_parse, node / with_parse, match_only, node / match_only);
    }
    paired_load(generated);
    return 0;
}
