#!/usr/bin/env bash
# Sets up this machine, builds the wallet and runs it. Without a display it runs
# under a virtual X server.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$here/build/qarn-wallet" "$@"
fi
exec "$here/build/qarn-wallet" "$@"
