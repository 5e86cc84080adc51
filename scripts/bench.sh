#!/usr/bin/env bash
# bench.sh [--quick] [NAME=PROGRAM...]: installs what the benchmarks need (setup.sh bench: libcurl,
# the yardstick), builds build/release with the benchmarks (the "bench" preset), runs them nine
# times in random order (medians; the check and libcurl's fetch interleaved, so that a shared
# machine's load falls on both alike), the peak memory of one check of a page at the body limit,
# the CPU time of a count change in the running program, the window thread's longest stall during
# a check, then measures the start of the real program
# beside a bare Qt window-and-tray program: first painted frame, resident memory and idle CPU
# (--quick: five and three runs). NAME=PROGRAM adds another build of marvex-monitor to the
# comparison (a build of an earlier commit, say). The start is also timed to the first frame
# alone, in CPU time, and in the instructions it ran (first-frame-instructions.sh).
# JOBS=n: parallel build jobs (default: the number of cores).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
repetitions=9
starts=5
if [ "${1:-}" = "--quick" ]; then
  repetitions=5
  starts=3
  shift
fi
# The shared release build (build/release) with the benchmarks added: the "bench" preset.
bash "$here/scripts/setup.sh" build bench
build="$here/build/release"
(cd "$here" && cmake --preset bench >/dev/null && cmake --build --preset bench -j"${JOBS:-$(nproc)}")

# Its output ends with the tables of medians: the CPU-time ratios to libcurl, then the rest.
"$build/bench/marvex_bench" --benchmark_color=false --benchmark_repetitions="$repetitions" \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true

echo
"$build/bench/marvex_bench" --peak-rss

# The tray's part of a count change in the running program.
echo
"$build/bench/count-icon-bench" --benchmark_color=false --benchmark_repetitions="$repetitions" \
  --benchmark_report_aggregates_only=true

# A whole count change in the running program, with and without its Telegram message.
echo
"$build/bench/count_change_bench" $(( repetitions * 5 )) 2>/dev/null
"$build/bench/count_change_bench" $(( repetitions * 5 )) tray 2>/dev/null

# The window thread's longest stall during a check, normal and hanging (half a minute).
echo
"$build/bench/window_stall_bench" 20 2>/dev/null

echo
RUNS=$starts "$here/bench/start-figures.sh" "$build/bench/libfirst-frame-stamp.so" \
  "$build/bench/bare-qt-window" "bare+text=$build/bench/bare-qt-window-text" \
  "marvex-monitor=$build/app/marvex-monitor" "$@"

# The start to the first frame again, the programs in turn: the CPU time it took, which a shared
# machine's load moves far less than the wall time above.
echo
RUNS=$(( starts * 3 )) "$here/bench/first-frame-cpu.sh" "$build/bench/libfirst-frame-stamp.so" \
  "bare=$build/bench/bare-qt-window" "bare+text=$build/bench/bare-qt-window-text" \
  "marvex-monitor=$build/app/marvex-monitor" "$@"

# The same starts counted in instructions (user space, under callgrind): one run each, for the
# count does not move with the machine's load.
echo
"$here/bench/first-frame-instructions.sh" "$build/bench/libfirst-frame-stamp.so" \
  "bare+text=$build/bench/bare-qt-window-text" "marvex-monitor=$build/app/marvex-monitor" "$@"
