#!/usr/bin/env bash
# The libFuzzer targets of tests/fuzz, built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer in their own build folder (FUZZ_BUILD_DIR, default
# build-fuzz; only the core sources the targets reach are compiled).
#
#   scripts/fuzz.sh TARGET SECONDS   fuzz one target (url, ipc_message, ... : the
#                                    names of tests/fuzz/fuzz_<name>.cpp) for that
#                                    long; new inputs go to <build>/work/TARGET,
#                                    a crashing input to <build>/crash-*
#   scripts/fuzz.sh --replay         run every seed corpus and every past finding
#                                    once (what scripts/test.sh does)
#   scripts/fuzz.sh --list           the target names
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${FUZZ_BUILD_DIR:-$here/build-fuzz}"
fuzz_dir="$here/tests/fuzz"

targets() {
  for f in "$fuzz_dir"/fuzz_*.cpp; do basename "$f" .cpp | sed 's/^fuzz_//'; done
}

build() {
  local launcher=()
  if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  # -O1 keeps the sanitizer build quick to compile; assertions stay on.
  CC=clang-14 CXX=clang++-14 cmake -S "$here" -B "$build_dir" -G Ninja -DQARN_FUZZ=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" "${launcher[@]}" >/dev/null
  # Quiet when it builds; the compiler's and linker's own words when it does not.
  local out
  if ! out="$(cmake --build "$build_dir" --parallel "${FUZZ_JOBS:-$(nproc)}" 2>&1)"; then
    printf '%s\n' "$out" | grep -v '^\[' >&2
    echo "fuzz: the sanitizer build failed" >&2
    return 1
  fi
}

# Symbolised reports; a leak or undefined behaviour fails like a crash.
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
if [ -x /usr/lib/llvm-14/bin/llvm-symbolizer ]; then export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer; fi

case "${1:-}" in
  --list)
    targets
    ;;
  --replay)
    build
    status=0
    for t in $(targets); do
      inputs=()
      for d in "$fuzz_dir/corpus/$t" "$fuzz_dir/findings/$t"; do
        [ -d "$d" ] && while IFS= read -r -d '' f; do inputs+=("$f"); done < <(find "$d" -type f -print0 | sort -z)
      done
      if [ "${#inputs[@]}" -eq 0 ]; then
        echo "fuzz $t: no seed inputs" >&2
        status=1
        continue
      fi
      log="$build_dir/replay-$t.log"
      # Inputs given as files are each run once; nothing is mutated.
      if "$build_dir/tests/fuzz/fuzz_$t" "${inputs[@]}" >"$log" 2>&1; then
        echo "fuzz $t: ${#inputs[@]} inputs replayed"
      else
        echo "fuzz $t: FAILED (see $log)"
        tail -n 40 "$log"
        status=1
      fi
    done
    exit $status
    ;;
  ""|-h|--help)
    sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
  *)
    target="$1"
    seconds="${2:?seconds}"
    if [ ! -f "$fuzz_dir/fuzz_$target.cpp" ]; then
      echo "unknown fuzz target: $target (scripts/fuzz.sh --list)" >&2
      exit 2
    fi
    build
    work="$build_dir/work/$target"
    mkdir -p "$work"
    seeds=()
    for d in "$fuzz_dir/corpus/$target" "$fuzz_dir/findings/$target"; do [ -d "$d" ] && seeds+=("$d"); done
    cd "$build_dir"
    exec "$build_dir/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      "$work" "${seeds[@]}"
    ;;
esac
