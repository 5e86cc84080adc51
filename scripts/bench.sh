#!/usr/bin/env bash
# bench.sh [--quick]: builds build-bench in Release with the benchmarks, runs them, then measures
# the real program: resident memory after start and CPU time over one idle minute between
# ticks (--quick: 10 s). Prints a short table at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
idle=60
if [ "${1:-}" = "--quick" ]; then
  idle=10
fi
build="$here/build-bench"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMARVEX_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target marvex_bench marvex-monitor

appdir=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$appdir"
}
trap cleanup EXIT

# Its output ends with the summary table; the program's lines below continue it.
"$build/bench/marvex_bench" --benchmark_color=false

# The program in a folder of its own with an empty options.ini: no site and no chat configured,
# so between ticks it has nothing to do but wait.
cp "$build/app/marvex-monitor" "$appdir/"
: >"$appdir/options.ini"
# A runtime folder of its own, so that another running copy does not take its single-instance lock.
mkdir -m 700 "$appdir/runtime"
XDG_RUNTIME_DIR="$appdir/runtime" QT_QPA_PLATFORM=offscreen MARVEX_SITE_HOST= MARVEX_TELEGRAM_BOT_TOKEN= \
  "$appdir/marvex-monitor" >"$appdir/program.log" 2>&1 &
pid=$!
ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$pid/status"; }
sleep 5  # start-up done
if ! kill -0 "$pid" 2>/dev/null; then
  echo "marvex-monitor ended at start-up:" >&2
  cat "$appdir/program.log" >&2
  exit 1
fi
rss_start=$(rss_kib)
cpu_start=$(cpu_ticks)
sleep "$idle"
cpu_end=$(cpu_ticks)
rss_end=$(rss_kib)
kill "$pid"; wait "$pid" 2>/dev/null || true; pid=

# The ticks of the first 8 s fall inside the start-up window; the idle span has no tick unless
# the period is shorter than it, which it never is (at least 10 minutes).
cpu_ms=$(( (cpu_end - cpu_start) * 1000 / ticks ))
printf '%-44s %11s KiB\n' "marvex-monitor RSS 5 s after start" "$rss_start"
printf '%-44s %11s KiB\n' "marvex-monitor RSS after ${idle} s idle" "$rss_end"
printf '%-44s %11s ms\n' "marvex-monitor CPU over ${idle} s idle" "$cpu_ms"
