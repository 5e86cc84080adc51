#!/usr/bin/env bash
# first-frame-instructions.sh STAMP_LIB NAME=PROGRAM...: the instructions each program runs in user
# space from its launch to its first frame (the preloaded STAMP_LIB ends it there), counted by
# callgrind, and their ratio to the first program's. The count is the same from run to run where
# the CPU time of first-frame-cpu.sh moves by several per cent on a shared machine, so two builds
# compare to a fraction of a per cent; the kernel's part of the start (about half of its CPU time,
# mostly the loading of libraries) is not in it. Same environment as first-frame-cpu.sh.
set -euo pipefail
stamp_lib=$1; shift
DISPLAY_BASE=230
. "$(dirname "$0")/start-common.sh"

# instructions PROGRAM: the program's count (its process only, not the env that starts it)
instructions() {
  local dir="$work/run"
  prepare_run "$1"
  env "${run_env[@]}" FIRST_FRAME_EXIT=1 valgrind --tool=callgrind --trace-children=yes \
    --callgrind-out-file="$dir/callgrind.%p" \
    env LD_PRELOAD="$stamp_lib" "$dir/$(basename "$1")" >/dev/null 2>"$dir/valgrind.log" || true
  grep -o 'Collected : [0-9]*' "$dir/valgrind.log" | tail -1 | awk '{print $3}'
}

printf '%-28s %16s %8s\n' program "M instructions" ratio
first=
for entry in "$@"; do
  count=$(instructions "${entry#*=}")
  [ -n "$count" ] || { echo "first-frame-instructions.sh: no count for ${entry%%=*}" >&2; exit 1; }
  first=${first:-$count}
  awk -v name="${entry%%=*}" -v count="$count" -v first="$first" \
    'BEGIN {printf "%-28s %16.1f %8.2f\n", name, count / 1e6, count / first}'
done
