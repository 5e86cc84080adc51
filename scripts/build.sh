#!/usr/bin/env bash
# build.sh <build-dir> <build-type> [extra cmake args...]: configure and build the whole tree.
# JOBS=n: parallel build jobs (default: the number of cores).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build/release}
type=${2:-RelWithDebInfo}
shift $(( $# > 2 ? 2 : $# ))
cmake -S "$here" -B "$here/$dir" -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
cmake --build "$here/$dir" -j"${JOBS:-$(nproc)}"
