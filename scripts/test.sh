#!/usr/bin/env bash
# Sets up this machine and runs every test: the native unit tests (ctest), clang's
# thread-safety analysis of the core, the fuzz targets' corpora under the
# sanitizers, the formatting, the page's type check and tests (tsc, Vitest), the
# commit messages and the end-to-end tests against the real executable.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh" || exit 1
build_dir="$here/build-test"
BUILD_DIR="$build_dir" "$here/scripts/build.sh" -DQARN_AUTOMATION=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo || exit 1

status=0
echo "== native unit tests"
# Each test gets its own D-Bus session (credential store) and, where it opens
# windows, a virtual display.
(cd "$build_dir" && dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" \
  ctest --output-on-failure --parallel "$(nproc)" --timeout 300) || status=1

echo "== thread-safety build (clang)"
# The core alone, compiled by clang with -Wthread-safety as an error, in its own
# build folder: a lock annotation that the code breaks fails this step.
tsa_dir="$here/build-tsa"
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
if CC=clang CXX=clang++ cmake -S "$here" -B "$tsa_dir" -G Ninja -DQARN_THREAD_SAFETY=ON -DQARN_BUILD_TESTS=OFF \
     -DQARN_BUILD_BENCH=OFF -DQARN_EMBED_WEB=OFF "${launcher[@]}" >/dev/null; then
  cmake --build "$tsa_dir" --target qarn_core --parallel "$(nproc)" || status=1
else
  status=1
fi

echo "== fuzz corpora (ASan + UBSan)"
# Every seed corpus and every minimised past finding, each input run once.
"$here/scripts/fuzz.sh" --replay || status=1

echo "== formatting"
# clang-format for the C++, Prettier for the page: a file the tools would change fails.
"$here/scripts/format.sh" --check || status=1

echo "== page type check"
(cd "$here/web" && npx tsc --noEmit -p .) || status=1

echo "== page tests"
(cd "$here/web" && npx vitest run) || status=1

echo "== commit messages"
"$here/scripts/check-commits.sh" || status=1

if [ -d "$here/tests/e2e" ] && ls "$here"/tests/e2e/*.test.mjs >/dev/null 2>&1; then
  echo "== end-to-end tests"
  QARN_E2E_BINARY="$build_dir/qarn-wallet" node --test --test-concurrency=1 "$here"/tests/e2e/*.test.mjs || status=1
fi
exit $status
