#!/usr/bin/env bash
# release-build.sh: builds build/release (the "release" preset): the program, the simulators and
# the end-to-end harness in Release, one build shared by the package test, the end-to-end
# scenarios under Wine (scripts/windows.sh) and the demo. Prints the folder on the last line.
# JOBS=n: parallel build jobs (default: the number of cores).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
cmake --preset release >/dev/null
cmake --build --preset release -j"${JOBS:-$(nproc)}" >&2
echo "$here/build/release"
