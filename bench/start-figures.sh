#!/usr/bin/env bash
# start-figures.sh STAMP_LIB BARE_PROGRAM NAME=PROGRAM...: the start of each program beside the
# bare Qt window-and-tray program, on one private X server, RUNS times each (default 5), medians:
#   first frame  launch to the first image put to the X server (the preloaded STAMP_LIB)
#   RSS          resident memory 10 s after launch (Telegram configured: a chat id, a bot token
#                and an API host that refuses, so its request is made and fails at once)
#   idle CPU     CPU time and context switches (wake-ups) over IDLE seconds after that (default 10)
set -euo pipefail
stamp_lib=$1; bare=$2; shift 2
runs=${RUNS:-5}
idle=${IDLE:-10}
. "$(dirname "$0")/start-common.sh"
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
switches() { awk '/ctxt_switches/ {s += $2} END {print s}' "/proc/$1/status"; }
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
ticks=$(getconf CLK_TCK)

# one_run PROGRAM: prints "first_frame_ms rss_kib cpu_ms wakeups"
one_run() {
  local program=$1 dir="$work/run" start stamp
  prepare_run "$program"
  start=$(date +%s%N)
  env "${run_env[@]}" LD_PRELOAD="$stamp_lib" "$dir/$(basename "$program")" >"$dir/log" 2>&1 &
  pid=$!
  for _ in $(seq 300); do [ -s "$dir/stamp" ] && break; sleep 0.1; done
  stamp=$(cat "$dir/stamp" 2>/dev/null || echo "$start")
  sleep $(( 10 - ($(date +%s%N) - start) / 1000000000 ))
  local rss cpu0 sw0 cpu1 sw1
  rss=$(rss_kib "$pid"); cpu0=$(cpu_ticks "$pid"); sw0=$(switches "$pid")
  sleep "$idle"
  cpu1=$(cpu_ticks "$pid"); sw1=$(switches "$pid")
  kill "$pid"; wait "$pid" 2>/dev/null || true; pid=
  echo "$(( (stamp - start) / 1000000 )) $rss $(( (cpu1 - cpu0) * 1000 / ticks )) $(( sw1 - sw0 ))"
}

printf '%-28s %14s %12s %16s %16s\n' "program (median of $runs)" "first frame ms" "RSS KiB" "CPU ms / ${idle} s" "wake-ups / ${idle} s"
for entry in "bare=$bare" "$@"; do
  name=${entry%%=*}; program=${entry#*=}
  results=()
  for _ in $(seq "$runs"); do results+=("$(one_run "$program")"); done
  col() { printf '%s\n' "${results[@]}" | awk -v c="$1" '{print $c}' | median; }
  printf '%-28s %14s %12s %16s %16s\n' "$name" "$(col 1)" "$(col 2)" "$(col 3)" "$(col 4)"
done
