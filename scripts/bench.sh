#!/usr/bin/env bash
# bench.sh [--quick] [NAME=PROGRAM...]: builds build/release with the benchmarks, runs
# them five times (medians), then measures the start of the real program beside a bare Qt
# window-and-tray program: first painted frame, resident memory and idle CPU (--quick: three
# runs each). NAME=PROGRAM adds another build of marvex-monitor to the comparison (a build of an
# earlier commit, say). The start is also timed to the first frame alone, in CPU time.
# JOBS=n: parallel build jobs (default: the number of cores).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
repetitions=5
if [ "${1:-}" = "--quick" ]; then
  repetitions=3
  shift
fi
# The shared release build (build/release) with the benchmarks added: the "bench" preset.
bash "$here/scripts/setup.sh" build bench
build="$here/build/release"
(cd "$here" && cmake --preset bench >/dev/null && cmake --build --preset bench -j"${JOBS:-$(nproc)}")

# Its output ends with the summary table of medians.
"$build/bench/marvex_bench" --benchmark_color=false --benchmark_repetitions="$repetitions" \
  --benchmark_report_aggregates_only=true

echo
RUNS=$repetitions "$here/bench/start-figures.sh" "$build/bench/libfirst-frame-stamp.so" \
  "$build/bench/bare-qt-window" "bare+text=$build/bench/bare-qt-window-text" \
  "marvex-monitor=$build/app/marvex-monitor" "$@"

# The start to the first frame again, the programs in turn: the CPU time it took, which a shared
# machine's load moves far less than the wall time above.
echo
RUNS=$(( repetitions * 3 )) "$here/bench/first-frame-cpu.sh" "$build/bench/libfirst-frame-stamp.so" \
  "bare=$build/bench/bare-qt-window" "bare+text=$build/bench/bare-qt-window-text" \
  "marvex-monitor=$build/app/marvex-monitor" "$@"
