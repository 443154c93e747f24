#!/usr/bin/env bash
# Sets up this machine, builds the wallet (the executable only, not the tests or
# benchmarks) and runs it on the current display; arguments go to the wallet.
#
# With no display it runs under a virtual X server instead, with a D-Bus session
# of its own and a throwaway keyring that is already unlocked, so that no
# keyring prompt waits where nobody can see it. That run keeps its data, its
# settings and the keyring in a demo folder (QARN_DEMO_DIR, default
# build/demo), never in the user's own wallet folders.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${BUILD_DIR:-$here/build}"
"$here/scripts/setup.sh"
cmake -S "$here" -B "$build_dir" -G Ninja >/dev/null
cmake --build "$build_dir" --target qarn-wallet --parallel "$(nproc)"
binary="$build_dir/qarn-wallet"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$binary" "$@"
fi

demo="${QARN_DEMO_DIR:-$build_dir/demo}"
mkdir -p "$demo/data" "$demo/config" "$demo/cache" "$demo/runtime"
chmod 700 "$demo" "$demo/runtime"
services_log="$demo/desktop-services.log"
echo "No display: running Qarn Wallet under a virtual X server, with its own D-Bus session"
echo "and a throwaway keyring that is already unlocked. Demo data folder: $demo"
echo "(nothing of this run touches your own wallet data)."
echo "Messages of the virtual desktop's services (D-Bus, keyring, GTK) go to $services_log."
# The wallet's own log lines stay on this terminal (standard output); everything
# the desktop services write on standard error goes to the services log.
exec env -u DBUS_SESSION_BUS_ADDRESS -u GNOME_KEYRING_CONTROL \
  HOME="$demo" XDG_DATA_HOME="$demo/data" XDG_CONFIG_HOME="$demo/config" XDG_CACHE_HOME="$demo/cache" \
  XDG_RUNTIME_DIR="$demo/runtime" \
  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- sh -c '
    # An empty password on standard input creates or unlocks the demo keyring.
    printf "\n" | gnome-keyring-daemon --unlock --daemonize --components=secrets >/dev/null 2>&1
    echo "Virtual display $DISPLAY; stop the wallet with Ctrl+C. To look at the screen:"
    echo "  DISPLAY=$DISPLAY XAUTHORITY=$XAUTHORITY import -window root /tmp/qarn-screen.png"
    echo "(import is the screenshot command of ImageMagick; the X authority file is $XAUTHORITY)."
    exec "$0" "$@"' "$binary" "$@" 2>>"$services_log"
