#!/usr/bin/env bash
# package.sh [build-dir] [output-dir]: makes the Debian package marvex-monitor_<version>_<arch>.deb
# in output-dir (default build/package) from build-dir (default build/package-release). A folder
# not configured yet gets the "package" preset: the program alone as RelWithDebInfo, no
# simulators and no tests. A configured one (the shared release build, say) is packed as it
# is: the install rules name only the program and its desktop files.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
absolute() { case $1 in /*) echo "$1" ;; *) echo "$here/$1" ;; esac; }
dir=$(absolute "${1:-build/package-release}")
out=$(absolute "${2:-build/package}")
if [ ! -f "$dir/CMakeCache.txt" ]; then
  (cd "$here" && cmake --preset package -B "$dir" >/dev/null)
fi
cmake --build "$dir" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target marvex-monitor
mkdir -p "$out"
(cd "$dir" && cpack -G DEB -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"
ls "$out"/marvex-monitor_*.deb
