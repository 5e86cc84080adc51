#!/usr/bin/env bash
# The test command: installs what is missing, builds with AddressSanitizer and UBSan, and runs
# every test (unit, wire, GUI, end-to-end) with CTest.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" build/asan Asan
cd "$here/build/asan"
ctest --output-on-failure -j"$(( $(nproc) > 8 ? 8 : $(nproc) ))" "$@"
