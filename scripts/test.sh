#!/usr/bin/env bash
# The test command: installs what building and testing need, builds with AddressSanitizer and
# UBSan (the "asan" preset) and runs every test (unit, wire, GUI, end-to-end, package) with
# CTest; the package test builds the shared release build (build/release) beside the others.
# JOBS=n: parallel build jobs (default: the number of cores).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/setup.sh build test
cmake --preset asan >/dev/null
cmake --build --preset asan -j"${JOBS:-$(nproc)}"
cd build/asan
ctest --output-on-failure -j"$(( $(nproc) > 8 ? 8 : $(nproc) ))" "$@"
