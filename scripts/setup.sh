#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and the demo need; skips what is there.
set -euo pipefail

PACKAGES=(
  g++ cmake make pkg-config
  qt6-base-dev libboost-dev libssl-dev libsecret-1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  openssl curl faketime nginx-light
  xvfb xauth x11-utils xdotool imagemagick fonts-dejavu-core libxcb1-dev openbox
  icewm gdb linux-perf
  dbus dbus-x11 gnome-keyring libglib2.0-bin
  desktop-file-utils dunst dpkg-dev file locales
  clang libclang-rt-14-dev
  libpsl-dev publicsuffix iproute2
)
[ "${1:-}" = bench ] && PACKAGES+=(libcurl4-openssl-dev)  # bench/: the libcurl yardstick

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then SUDO=(); else SUDO=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -q
"${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
