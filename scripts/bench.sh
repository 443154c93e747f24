#!/usr/bin/env bash
# Builds a release build with benchmarks and prints every benchmark's figures:
# the Google Benchmark executables under bench/ and the start-up and memory
# measurement of the real executable under Xvfb.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${BUILD_DIR:-$here/build-bench}"
# The automation switch is compiled in so that the bridge benchmark can drive the
# page; it only takes effect when the binary is started with --automation.
BUILD_DIR="$build_dir" "$here/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release -DQARN_BUILD_BENCH=ON -DQARN_AUTOMATION=ON || exit 1
status=0
for b in "$build_dir"/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.5 || status=1
done
echo "== startup_bench"
node "$here/bench/startup_bench.mjs" "$build_dir/qarn-wallet" "${STARTUP_RUNS:-7}" || status=1
echo "== bridge_bench"
node "$here/bench/bridge_bench.mjs" "$build_dir/qarn-wallet" || status=1
echo "== balances_bench (page: unlock to every enabled network's balance, providers after 50 ms; target 1.5 s)"
(cd "$here/web" && npx vitest bench --run --silent portfolio/balances.bench.ts) || status=1
exit $status
