#!/usr/bin/env bash
# Runs the native signer benchmark and the same signatures with @noble/curves,
# and prints each scheme's median time and how many times faster the native
# signer is (target: at least 10).
#   bench/signer_compare.sh [build-folder]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
native="$("$build/signer_bench" --benchmark_repetitions=9 --benchmark_report_aggregates_only=true \
  --benchmark_format=json 2>/dev/null)"
noble="$(node "$here/bench/signer_noble.mjs")"
NATIVE="$native" NOBLE="$noble" node -e '
const n = JSON.parse(process.env.NATIVE), j = JSON.parse(process.env.NOBLE);
const med = {};
for (const b of n.benchmarks) if (b.aggregate_name === "median") med[b.run_name] = { t: b.real_time, unit: b.time_unit };
const us = (m) => m.unit === "ms" ? m.t * 1000 : m.unit === "ns" ? m.t / 1000 : m.t;
const d = med.DeriveEveryPublicKey;
console.log(`every public key of one wallet: ${us(d).toFixed(0)} us (target <= 50000 us)`);
for (const k of ["SignEcdsa", "SignRecoverable", "SignEd25519"]) {
  const ours = us(med[k]);
  console.log(`${k}: native ${ours.toFixed(1)} us, noble ${j[k].toFixed(1)} us, ${(j[k] / ours).toFixed(1)}x (target >= 10x)`);
}
console.log(`SignCardano: native ${us(med.SignCardano).toFixed(1)} us`);
'
