#!/usr/bin/env bash
# Builds a release build with benchmarks and prints every benchmark's figures:
# the Google Benchmark executables under bench/ and the start-up and memory
# measurement of the real executable under Xvfb. Each figure that has an anchor
# (start-up beside a bare web view host, command round trip beside a bare reply,
# list load beside Node, storage get beside a raw prepared get, unlock to N
# painted balances beside Node sending the same requests at once over HTTP/2 and
# HTTP/1.1 with the vault's Argon2id time, memory with every adapter loaded beside
# a bare web view with the page's dependency bundle painting the same way, a dApp
# workload in a dApp view beside the bare web view) prints a PAIR line measured in
# the same run; these are gathered at the end with the load average before and
# after, since a loaded machine moves the ratios.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${BUILD_DIR:-$here/build-bench}"
# The automation switch is compiled in so that the bridge benchmark can drive the
# page; it only takes effect when the binary is started with --automation.
BUILD_DIR="$build_dir" "$here/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release -DQARN_BUILD_BENCH=ON -DQARN_AUTOMATION=ON || exit 1
status=0
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
# Runs one benchmark, printing its output as it comes and keeping it for the
# paired figures at the end.
bench() {
  "$@" 2>&1 | tee -a "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
}
load() { echo "(load average $(cut -d' ' -f1-3 /proc/loadavg))"; }
# From the build folder, where the benchmarks find their test data.
cd "$build_dir" || exit 1
for b in "$build_dir"/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b") $(load)" | tee -a "$log"
  bench "$b" --benchmark_min_time=0.5
done
cd "$here" || exit 1
echo "== startup_bench $(load)" | tee -a "$log"
bench node "$here/bench/startup_bench.mjs" "$build_dir/qarn-wallet" "${STARTUP_RUNS:-7}"
echo "== bridge_bench $(load)" | tee -a "$log"
bench node "$here/bench/bridge_bench.mjs" "$build_dir/qarn-wallet"
echo "== dapp_workload_bench (real executable: a dApp's script work in a dApp view, beside the bare host) $(load)" | tee -a "$log"
bench node "$here/bench/dapp_workload_bench.mjs" "$build_dir/qarn-wallet" "${WORKLOAD_ROUNDS:-3}"
echo "== unlock_bench (real executable: sixth PIN digit to 1, 5 and 22 fresh balances painted, providers after 50 ms, beside Node) $(load)" | tee -a "$log"
bench node "$here/bench/unlock_bench.mjs" "$build_dir/qarn-wallet" "${UNLOCK_ROUNDS:-3}"
echo "== memory_bench (real executable: PSS, anonymous memory and RSS with every network's adapter loaded, beside the bare host with the page's dependency bundle, both without GPU compositing) $(load)" | tee -a "$log"
bench node "$here/bench/memory_bench.mjs" "$build_dir/qarn-wallet" "${MEMORY_ROUNDS:-3}"
echo "== balances_bench (page: unlock to every enabled network's balance, providers after 50 ms; target 1.5 s) $(load)" | tee -a "$log"
(cd "$here/web" && npx vitest bench --run --silent=true portfolio/balances.bench.ts) || status=1
echo "== paired figures, each pair measured in the same run (load average before: $load_before;" \
  "after: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores)"
grep -E '^(PAIR |== )' "$log"
exit $status
