#!/usr/bin/env bash
# first-frame-cpu.sh STAMP_LIB NAME=PROGRAM...: the start of each program to its first frame,
# the programs taken in turn RUNS times (default 15) so that a shared machine's load falls on
# all of them alike; medians of
#   wall ms  launch to the first image put to the X server (the preloaded STAMP_LIB)
#   CPU ms   CPU time (perf stat's task-clock) of all its threads up to that image: the program ends
#            there (FIRST_FRAME_EXIT), so the figure is the work the start did, whatever waited
#   threads  the threads it had then, and image plugins: the image format plugins mapped then
#   HTTP libraries  which of libssl, libcrypto and libpsl it had mapped then (ssl,crypto,psl)
# Same environment as start-figures.sh (Telegram configured, an API host that refuses).
set -euo pipefail
stamp_lib=$1; shift
runs=${RUNS:-15}
DISPLAY_BASE=190
. "$(dirname "$0")/start-common.sh"

# mapped_http_libraries STATE: "ssl,crypto,psl" for what the state file shows mapped, "-" for none
mapped_http_libraries() {
  local found=() library
  for library in ssl crypto psl; do grep -q "/lib$library\.so" "$1" 2>/dev/null && found+=("$library"); done
  local IFS=,
  echo "${found[*]:--}"
}

# one_run NAME PROGRAM: appends "wall_ms cpu_ms" to $work/NAME
one_run() {
  local name=$1 program=$2 dir="$work/run" start stamp cpu
  prepare_run "$program"
  start=$(date +%s%N)
  cpu=$(env "${run_env[@]}" FIRST_FRAME_EXIT=1 FIRST_FRAME_STATE="$dir/state" perf stat -x, -e task-clock -o "$dir/cpu" -- \
    env LD_PRELOAD="$stamp_lib" "$dir/$(basename "$program")" >/dev/null 2>&1
    awk -F, '/task-clock/ {printf "%.1f", $1}' "$dir/cpu")
  stamp=$(cat "$dir/stamp" 2>/dev/null || echo "$start")
  echo "$(( (stamp - start) / 1000000 )) $cpu $(awk '/^Threads:/ {print $2}' "$dir/state" 2>/dev/null) $(grep -c imageformats "$dir/state" 2>/dev/null) $(mapped_http_libraries "$dir/state")" >>"$work/$name"
}

for _ in $(seq "$runs"); do
  for entry in "$@"; do one_run "${entry%%=*}" "${entry#*=}"; done
done
[ -n "${SHOW_RUNS:-}" ] && for f in "$work"/*; do [ -f "$f" ] && echo "$(basename "$f"): $(tr "\n" " " <"$f")"; done
printf '%-28s %10s %10s %8s %14s %17s\n' "program (median of $runs)" "wall ms" "CPU ms" threads \
  "image plugins" "HTTP libraries"
for entry in "$@"; do
  name=${entry%%=*}
  printf '%-28s %10s %10s %8s %14s %17s\n' "$name" "$(awk '{print $1}' "$work/$name" | median)" \
    "$(awk '{print $2}' "$work/$name" | median)" "$(awk '{print $3}' "$work/$name" | median)" \
    "$(awk '{print $4}' "$work/$name" | sort -n | tail -1)" \
    "$(awk '{print $5}' "$work/$name" | sort | uniq | paste -sd/)"
done
