#!/usr/bin/env bash
# first-frame-cpu.sh STAMP_LIB NAME=PROGRAM...: the start of each program to its first frame,
# the programs taken in turn RUNS times (default 15) so that a shared machine's load falls on
# all of them alike; medians of
#   wall ms  launch to the first image put to the X server (the preloaded STAMP_LIB)
#   CPU ms   CPU time (perf stat's task-clock) of all its threads up to that image: the program ends
#            there (FIRST_FRAME_EXIT), so the figure is the work the start did, whatever waited
# Same environment as start-figures.sh (Telegram configured, an API host that refuses).
set -euo pipefail
stamp_lib=$1; shift
runs=${RUNS:-15}
work=$(mktemp -d)
display=":$(( 190 + $$ % 50 ))"
xvfb=
cleanup() {
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# one_run NAME PROGRAM: appends "wall_ms cpu_ms" to $work/NAME
one_run() {
  local name=$1 program=$2 dir="$work/run" start stamp cpu
  rm -rf "$dir"; mkdir -p "$dir/runtime"; chmod 700 "$dir/runtime"
  cp "$program" "$dir/"
  printf '4242\r\n' >"$dir/options.ini"
  start=$(date +%s%N)
  cpu=$(DISPLAY=$display QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$dir/runtime" \
    MARVEX_SITE_HOST= MARVEX_TELEGRAM_BOT_TOKEN=123456:AAbenchmarkTokenxxxxxxxxxxxxxxxxxxx \
    MARVEX_TELEGRAM_API_HOST=127.0.0.1:9 FIRST_FRAME_STAMP="$dir/stamp" FIRST_FRAME_EXIT=1 \
    perf stat -x, -e task-clock -o "$dir/cpu" -- env LD_PRELOAD="$stamp_lib" \
    "$dir/$(basename "$program")" >/dev/null 2>&1; awk -F, '/task-clock/ {printf "%.1f", $1}' "$dir/cpu")
  stamp=$(cat "$dir/stamp" 2>/dev/null || echo "$start")
  echo "$(( (stamp - start) / 1000000 )) $cpu" >>"$work/$name"
}

for _ in $(seq "$runs"); do
  for entry in "$@"; do one_run "${entry%%=*}" "${entry#*=}"; done
done
[ -n "${SHOW_RUNS:-}" ] && for f in "$work"/*; do [ -f "$f" ] && echo "$(basename "$f"): $(tr "\n" " " <"$f")"; done
printf '%-28s %10s %10s\n' "program (median of $runs)" "wall ms" "CPU ms"
for entry in "$@"; do
  name=${entry%%=*}
  printf '%-28s %10s %10s\n' "$name" "$(awk '{print $1}' "$work/$name" | median)" \
    "$(awk '{print $2}' "$work/$name" | median)"
done
