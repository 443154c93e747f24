#!/usr/bin/env bash
# Installs everything the wallet needs to build, run and test on Debian 12.
# Idempotent: when every package is present it only checks and returns.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

APT_PACKAGES=(
  build-essential cmake pkg-config ninja-build
  libwebkit2gtk-4.1-dev libgtk-3-dev
  xvfb xauth imagemagick fonts-dejavu-core webkit2gtk-driver
  libssl-dev openssl libcurl4-openssl-dev libnghttp2-dev zlib1g-dev libdeflate-dev libidn2-dev libbrotli-dev libicu-dev
  libsecp256k1-dev libsodium-dev libargon2-dev
  nlohmann-json3-dev libasio-dev libspdlog-dev libfmt-dev
  libsecret-1-dev gnome-keyring libsecret-tools dbus dbus-x11
  libgtest-dev libgmock-dev libbenchmark-dev
  clang clang-14 clang-format-14 libclang-rt-14-dev llvm-14
)
BACKPORT_PACKAGES=(libsqlcipher-dev sqlcipher)
SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
need_bpo=0
# SQLCipher 4 lives in bookworm-backports; the plain bookworm package is SQLCipher 3.
if ! dpkg-query -W -f='${Version}' libsqlcipher-dev 2>/dev/null | grep -q '^4\.'; then need_bpo=1; fi

if [ "${#missing[@]}" -gt 0 ] || [ "$need_bpo" = 1 ]; then
  src=/etc/apt/sources.list.d/debian.sources
  bpo=/etc/apt/sources.list.d/qarn-bookworm-backports.sources
  if [ "$need_bpo" = 1 ] && [ ! -f "$bpo" ] && [ -f "$src" ]; then
    # Copy the first Debian stanza (not the security one) and change only its suite.
    awk 'BEGIN{RS=""; ORS="\n\n"} /Suites:[^\n]*bookworm/ && !/bookworm-security/ {print; exit}' "$src" \
      | sed -E 's/^Suites:.*/Suites: bookworm-backports/' | $SUDO tee "$bpo" >/dev/null
  fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  if [ "${#missing[@]}" -gt 0 ]; then
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  if [ "$need_bpo" = 1 ]; then
    $SUDO apt-get install -y -qq --no-install-recommends -t bookworm-backports "${BACKPORT_PACKAGES[@]}"
  fi
fi

# Page dependencies, exactly as locked.
if [ -f "$here/web/package-lock.json" ]; then
  stamp="$here/web/node_modules/.qarn-lock-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$stamp" "$here/web/package-lock.json"; then
    echo "Installing the page's dependencies (npm ci; a first run takes a few minutes)..."
    started=$SECONDS
    # npm draws its progress bar only on a terminal; elsewhere it prints what it fetches.
    if [ -t 1 ]; then
      (cd "$here/web" && npm ci --no-audit --no-fund --progress=true --loglevel=notice)
    else
      (cd "$here/web" && npm ci --no-audit --no-fund --loglevel=http)
    fi
    echo "Page dependencies installed in $((SECONDS - started)) s."
    cp "$here/web/package-lock.json" "$stamp"
  fi
fi
