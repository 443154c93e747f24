// URL parsing throughput on a corpus of real-looking URLs (target: at least one
// million a second on one core), and, in the same run, the JavaScript URL class of
// Node on the same corpus, with the ratio (target: ours at least as fast).
// Read items_per_second of BM_ParseCorpus and the counters of BM_CompareWithNode,
// which also prints them as a PAIR line.
#include "net/url.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>
#include <random>
#include <string>
#include <vector>

namespace {

namespace url = qarn_wallet_lib::net::url;

// API endpoints, explorers and dApp pages as the proxy and the browser see them.
std::vector<std::string> make_corpus() {
    const char* hosts[] = {
        "api.etherscan.io",        "mainnet.infura.io",       "rpc.ankr.com",         "blockstream.info",
        "api.coingecko.com",       "toncenter.com",           "api.trongrid.io",      "fullnode.mainnet.sui.io",
        "app.uniswap.org",         "Explorer.Solana.COM",     "xrplcluster.com",      "horizon.stellar.org",
        "lcd-cosmoshub.keplr.app", "thornode.ninerealms.com", "rpc.mainnet.near.org", "fullnode.mainnet.aptoslabs.com",
        "api.blockcypher.com",     "münchen-dapp.example"};
    const char* paths[] = {"/api",
                           "/v3/9aa3d95b3bc440fa88ea12eaa4456161",
                           "/eth",
                           "/api/address/bc1qxy2kgdygjrsqtzq2n0yrf2493p83kkfjhx0wlh/utxo",
                           "/api/v3/simple/price",
                           "/api/v2/getAddressBalance",
                           "/wallet/getaccount",
                           "/",
                           "/swap",
                           "/tx/5VERv8NMvzbJMEkV8xnrLkEaWRtSz9CosKDYjCJjBRnb",
                           "/accounts/GA7Q/payments",
                           "/cosmos/bank/v1beta1/balances/cosmos1abc",
                           "/thorchain/pool/BTC.BTC",
                           "/v1/accounts/0x1/resources",
                           "/a/./b/../c/%7Euser/index.html"};
    const char* queries[] = {
        "",
        "?module=account&action=balance&address=0xde0B295669a9FD93d5F28D9Ec85E40f4cb697BAe&tag=latest",
        "?ids=bitcoin,ethereum&vs_currencies=usd",
        "?limit=50&order=desc&cursor=now",
        "?q=caf%C3%A9+%E2%82%AC&x=1",
        "#/swap?chain=mainnet"};
    std::mt19937 rng(7);
    std::vector<std::string> out;
    for (int i = 0; i < 2000; ++i) {
        std::string u = "https://";
        u += hosts[rng() % std::size(hosts)];
        if (rng() % 10 == 0) u += ":8443";
        u += paths[rng() % std::size(paths)];
        u += queries[rng() % std::size(queries)];
        out.push_back(std::move(u));
    }
    return out;
}

const std::vector<std::string>& corpus() {
    static const auto c = make_corpus();
    return c;
}

void BM_ParseCorpus(benchmark::State& state) {
    const auto& c = corpus();
    std::size_t i = 0;
    for (auto _ : state) {
        auto u = url::parse(c[i]);
        benchmark::DoNotOptimize(u);
        if (++i == c.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ParseCorpus);

double ours_per_second() {
    const auto& c = corpus();
    const int rounds = 200;
    const auto t0 = std::chrono::steady_clock::now();
    std::size_t hosts = 0;
    for (int r = 0; r < rounds; ++r)
        for (const auto& s : c) hosts += url::parse(s)->hostname().size();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(hosts);
    return static_cast<double>(rounds * c.size()) / secs;
}

// Node parses the same corpus in the same process run; -1 when node is missing.
double node_per_second() {
    char path[] = "/tmp/qarn-url-bench-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return -1;
    close(fd);
    {
        std::ofstream out(path);
        for (const auto& s : corpus()) out << s << '\n';
    }
    const std::string script =
        "const l=require('fs').readFileSync(process.argv[1],'utf8').trim().split('\\n');"
        "let n=0;for(let r=0;r<20;r++)for(const s of l)n+=new URL(s).hostname.length;"
        "const t0=process.hrtime.bigint();"
        "for(let r=0;r<200;r++)for(const s of l)n+=new URL(s).hostname.length;"
        "const dt=Number(process.hrtime.bigint()-t0)/1e9;console.log((200*l.length/dt).toFixed(0),n>0?'':'x');";
    const std::string cmd = "node -e \"" + script + "\" " + path + " 2>/dev/null";
    double rate = -1;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        if (fscanf(p, "%lf", &rate) != 1) rate = -1;
        pclose(p);
    }
    std::remove(path);
    return rate;
}

double median(std::vector<double> xs) {
    std::sort(xs.begin(), xs.end());
    return xs[xs.size() / 2];
}

// Five interleaved rounds, so that both see the same machine load; the medians
// also print as a PAIR line (target: ours at least as fast as Node).
void BM_CompareWithNode(benchmark::State& state) {
    std::vector<double> ours, node;
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            ours.push_back(ours_per_second());
            node.push_back(node_per_second());
        }
    }
    const double o = median(ours), n = median(node);
    state.counters["ours_per_s"] = o;
    state.counters["node_per_s"] = n;
    state.counters["ours_over_node"] = n > 0 ? o / n : 0;
    if (n > 0)
        std::printf(
            "PAIR URL parse: %.0f URLs/s, Node's URL %.0f URLs/s, ratio %.2f (target >= 1; medians of 5 "
            "interleaved rounds)\n",
            o, n, o / n);
    else
        std::printf("PAIR URL parse: %.0f URLs/s; Node unavailable\n", o);
    std::fflush(stdout);
}
BENCHMARK(BM_CompareWithNode)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
