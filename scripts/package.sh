#!/usr/bin/env bash
# package.sh [build-dir] [output-dir]: builds the program alone as RelWithDebInfo and makes the
# Debian package marvex-monitor_<version>_<arch>.deb in output-dir (default build/package).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
absolute() { case $1 in /*) echo "$1" ;; *) echo "$here/$1" ;; esac; }
dir=$(absolute "${1:-build/package-release}")
out=$(absolute "${2:-build/package}")
# The package holds only the program: the simulators and the tests are neither built nor installed.
cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
      -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$dir" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target marvex-monitor
mkdir -p "$out"
(cd "$dir" && cpack -G DEB -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"
ls "$out"/marvex-monitor_*.deb
