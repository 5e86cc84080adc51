#!/usr/bin/env bash
# setup.sh [purpose...]: installs the Debian 12 packages a purpose needs and skips what is there.
# Purposes: build (compile the tree and its tests), test (run them: the test command), bench,
# fuzz, windows (the cross toolchain, Wine and the installer), demo. Default: build test.
set -euo pipefail

purposes=("$@")
[ ${#purposes[@]} -gt 0 ] || purposes=(build test)

packages_for() {
  case $1 in
    build) echo g++ cmake make ninja-build pkg-config qt6-base-dev libboost-dev libssl-dev \
                libsecret-1-dev libpsl-dev libgtest-dev libgmock-dev ;;
    # The wire tests' servers (nginx, openssl), the end-to-end clock (faketime), the desktop
    # session of the GUI tests (Xvfb, window managers, D-Bus, the keyring), the package test.
    test) echo openssl faketime nginx-light xvfb xauth x11-utils xdotool imagemagick \
               fonts-dejavu-core openbox icewm gdb dbus dbus-x11 gnome-keyring libglib2.0-bin \
               desktop-file-utils dunst dpkg-dev file locales publicsuffix iproute2 libxcb1-dev ;;
    bench) echo libbenchmark-dev libcurl4-openssl-dev libxcb1-dev linux-perf valgrind xvfb xauth ;;
    fuzz) echo clang libclang-rt-14-dev ;;
    windows) echo g++-mingw-w64-x86-64-posix mingw-w64-tools ninja-build cmake dpkg-dev \
                  binutils wine wine64 xvfb xauth imagemagick zip nsis libgtest-dev \
                  libgmock-dev qt6-base-dev qt6-base-dev-tools libboost-dev python3 \
                  publicsuffix faketime icu-devtools wixl msitools osslsigncode \
                  p7zip-full ;;
    demo) echo curl faketime xvfb xauth ;;
    *) echo "setup.sh: unknown purpose $1 (build, test, bench, fuzz, windows, demo)" >&2
       return 1 ;;
  esac
}

wanted=()
for purpose in "${purposes[@]}"; do
  list=$(packages_for "$purpose")
  read -ra names <<<"$list"
  wanted+=("${names[@]}")
done

missing=()
for p in $(printf '%s\n' "${wanted[@]}" | sort -u); do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing for ${purposes[*]}: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then SUDO=(); else SUDO=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q
"${SUDO[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
