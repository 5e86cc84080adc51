#!/usr/bin/env bash
# release-build.sh: builds build/release (the "release" preset): the program, the simulators and
# the end-to-end harness in Release, one build shared by the package test, the end-to-end
# scenarios under Wine (scripts/windows.sh) and the demo. Prints the folder on the last line.
# JOBS=n: parallel build jobs (default: the number of cores).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
# scripts/windows.sh calls it on its own, before anything else has installed the build's packages.
bash scripts/setup.sh build >&2
cmake --preset release >/dev/null
cmake --build --preset release -j"${JOBS:-$(nproc)}" >&2
echo "$here/build/release"
