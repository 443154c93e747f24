// Time to answer the main bundle and the page shell from the embedded table
// (decompression included, as on every request).
#include "assets.hpp"
#include "config.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace qarn_wallet_lib;

// Gives nullptr when no key ends in ".js". The comparison is strict, so of two scripts with equal
// raw_size the earlier entry wins.
const assets::AssetEntry* largest_script() {
    const assets::AssetEntry* best = nullptr;
    for (const auto& e : assets::embedded_table().entries)
        if (e.key.ends_with(".js") && (best == nullptr || e.raw_size > best->raw_size)) best = &e;
    return best;
}

void BM_AnswerMainBundle(benchmark::State& state) {
    const auto* entry = largest_script();
    // Without this check the reads of entry->key and entry->raw_size below would dereference null.
    if (entry == nullptr) {
        state.SkipWithError("no page embedded in this build");
        return;
    }
    // The policy text and the path are built before the loop, so the timed part is the answer
    // alone.
    const std::string csp = config::csp_string(config::default_csp());
    const std::string path(entry->key);
    for (auto _ : state) {
        auto r = assets::answer_request(assets::embedded_table(), "GET", path, csp);
        benchmark::DoNotOptimize(r.body.data());
    }
    state.SetLabel(path + " " + std::to_string(entry->raw_size) + " bytes");
    // Throughput counts raw_size per answer: 10 iterations of a 2,000,000-byte entry count as
    // 20,000,000 bytes, however small the stored form is.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(entry->raw_size));
}
BENCHMARK(BM_AnswerMainBundle)->Unit(benchmark::kMillisecond);

void BM_AnswerShell(benchmark::State& state) {
    const std::string csp = config::csp_string(config::default_csp());
    for (auto _ : state) {
        auto r = assets::answer_request(assets::embedded_table(), "GET", "/wallet/swap/success", csp);
        benchmark::DoNotOptimize(r.body.data());
    }
}
BENCHMARK(BM_AnswerShell)->Unit(benchmark::kMicrosecond);

}  // namespace
