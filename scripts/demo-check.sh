#!/usr/bin/env bash
# demo-check.sh [SECONDS]: runs `scripts/demo.sh --seconds SECONDS --fast` (default 25) and
# checks that it passed (the first count reached Telegram) and that, once it has ended, no
# process it started is left: none runs a file of its build folder, names that folder on its
# command line or holds a file of its demo folder open. The demo gets a display of this script's
# own (Xvfb), which outlives it as a user's desktop does: a display the demo ends itself would
# take the program with it and hide a program left running.
# The same MARVEX_DEMO_BUILD_DIR as the demo (default build/release); it builds that folder.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-25}
build="$here/${MARVEX_DEMO_BUILD_DIR:-build/release}"
demo="$build/demo"

xvfb_pid=
trap '[ -z "$xvfb_pid" ] || { kill "$xvfb_pid"; wait "$xvfb_pid"; } 2>/dev/null || true' EXIT
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
xvfb_pid=$!
for ((i = 0; i < 100; i++)); do
  number=$(cat "$display_file")
  [ -z "$number" ] || break
  sleep 0.1
done
rm -f "$display_file"
[ -n "$number" ] || { echo "FAIL: Xvfb gave no display" >&2; exit 1; }

status=0
env -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS DISPLAY=":$number" \
  bash "$here/scripts/demo.sh" --seconds "$seconds" --fast || status=$?
if [ "$status" != 0 ]; then
  echo "FAIL: the demo exited with $status" >&2
  exit 1
fi

# Processes of the demo, found by what they run and what they hold, not by their names.
left_over() {
  local dir pid exe
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    [ "$pid" = $$ ] || [ "$pid" = "$BASHPID" ] && continue
    exe=$(readlink "$dir/exe" 2>/dev/null || true)
    if [[ "$exe" == "$build/"* ]] \
        || tr '\0' ' ' 2>/dev/null <"$dir/cmdline" | grep -qF "$build/" \
        || find "$dir/fd" -mindepth 1 -maxdepth 1 -lname "$demo/*" 2>/dev/null | grep -q .; then
      ps -o pid=,pgid=,args= -p "$pid" 2>/dev/null || true
    fi
  done
}

left=$(left_over)
if [ -n "$left" ]; then
  echo "FAIL: the demo left these processes behind:" >&2
  printf '%s\n' "$left" >&2
  exit 1
fi
echo "PASS: the demo ran ${seconds} s with the fast clock, reached Telegram and left no process behind."
