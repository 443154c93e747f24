#!/usr/bin/env bash
# Builds the page and the native core. BUILD_DIR (default build) and extra CMake
# arguments may be given: scripts/build.sh -DQARN_AUTOMATION=ON
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${BUILD_DIR:-$here/build}"
cmake -S "$here" -B "$build_dir" -G Ninja "$@" >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)"
