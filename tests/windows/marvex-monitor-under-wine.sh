#!/bin/bash
# Stands in for the program in the end-to-end runs with the Windows build: the harness copies
# it into the program's folder (the one that holds options.ini), and it runs the Windows
# program there under Wine, on a virtual display of its own with Wine's desktop and tray.
# The harness's SIGTERM becomes what ends a Windows program in the ordinary way: the end of the
# session, told to its windows. Exits with the program's exit code as Windows gives it.
#
# From the test's environment: MARVEX_WIN_PROGRAM (marvex-monitor.exe), MARVEX_WIN_DESKTOP
# (wine-desktop.exe), MARVEX_WINE_PREFIX, a prepared Wine prefix (made when missing) that each
# run takes a copy of; MARVEX_WIN_SCRIPTS, the folder of this script's source (fresh-prefix.sh);
# MARVEX_WINE_DEBUG, Wine's debug channels (default -all);
# MARVEX_WINE_TRACE, a file that each step and each line of the log is also added to, with its
# real time; MARVEX_WINE_SERVER_WAITS, the module that keeps the server's waits on the real
# clock (tests/e2e/WineServerWaits.cpp). The harness preloads libfaketime: the wine server,
# which keeps the time of every wait and timer, must run on that clock, so each run has a server
# of its own, and so a prefix of its own, which lets runs go side by side; Xvfb and the making of
# the prefix keep the real clock.
set -u
here=$(cd "$(dirname "$0")" && pwd)
cp "$MARVEX_WIN_PROGRAM" "$here/marvex-monitor.exe" || exit 1
export WINEDEBUG="${MARVEX_WINE_DEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# A 24-hour regional time format, as the harness reads the log's times.
export LC_ALL=en_GB.UTF-8
unset QT_QPA_PLATFORM
real() { env -u LD_PRELOAD -u FAKETIME "$@"; }
# Each step on the real clock since the start, to the harness's output.
started=$(real date +%s%N)
since_start() { echo $(( ($(real date +%s%N) - started) / 1000000 )); }
# trace <ms> <text>: to MARVEX_WINE_TRACE, when one is given.
trace() { [ -z "${MARVEX_WINE_TRACE:-}" ] || echo "$$ +$1 ms: $2" >> "$MARVEX_WINE_TRACE"; }
say() {
  local at
  at=$(since_start)
  echo "under-wine +$at ms: $*" >&2
  trace "$at" "$*"
}
say "start"

template="$MARVEX_WINE_PREFIX"
(
  flock 9
  [ -f "$template/system.reg" ] || real bash "$MARVEX_WIN_SCRIPTS/fresh-prefix.sh" "$template"
) 9>"$template.lock"
# Beside the prepared one, so that hard links reach it.
export WINEPREFIX
WINEPREFIX=$(mktemp -d "$template.run-XXXXXX") || exit 1
trap 'rm -rf "$WINEPREFIX"' EXIT
real bash "$MARVEX_WIN_SCRIPTS/fresh-prefix.sh" "$WINEPREFIX" "$template" || exit 1
say "prefix ready"

# It ends with this script, however that ends.
env -u LD_PRELOAD -u FAKETIME setpriv --pdeathsig TERM Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp \
  3>"$here/display" >/dev/null 2>&1 &
xvfb=$!
trap 'wineserver -k 2>/dev/null; wineserver -w; kill $xvfb 2>/dev/null; rm -rf "$WINEPREFIX"' EXIT
for _ in $(seq 100); do [ -s "$here/display" ] && break; real sleep 0.1; done
[ -s "$here/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$here/display")"
say "Xvfb up on $DISPLAY"

# Wine's own start-up (its services, the desktop, the tray) waits on timeouts that the fast
# clock cuts short, and so did the program's (started on the fast clock, its start-up message
# never went out; seen while the server still spun, not tried since). So the clock comes from a
# file: at the real pace while the server, the desktop and the program start, then at the
# harness's pace from the program's start-up message on.
clock="$here/faketime"
echo "${FAKETIME% x*}" > "$clock"
export FAKETIME_TIMESTAMP_FILE="$clock" FAKETIME_CACHE_DURATION=1
pace=$FAKETIME
unset FAKETIME
# Without the module, the fast clock makes the server spin, a core each run.
LD_PRELOAD="${MARVEX_WINE_SERVER_WAITS:?no wait module for the Wine server} ${LD_PRELOAD:-}" wineserver -p
say "server started"
mkfifo "$here/end"
wine "$MARVEX_WIN_DESKTOP" end < "$here/end" > "$here/ended" \
  2> >(while IFS= read -r line; do say "$line"; done) &
ender=$!
exec 7>"$here/end"
# It stays on the desktop from its "ready" on, so the desktop lasts until the program is on it.
until grep -q "^ready" "$here/ended" 2>/dev/null; do  # a Windows line end follows
  kill -0 $ender 2>/dev/null || { echo "Wine's desktop did not come up" >&2; exit 1; }
  real sleep 0.1
done
say "desktop up"

# Hands the program's log on to the harness, and starts the fast clock after the start-up line.
fast_after_start() {
  local line fast=0
  while IFS= read -r line; do
    printf '%s\n' "$line" >&2
    # With a trace, each line of the log also goes there with the real time it came at.
    [ -z "${MARVEX_WINE_TRACE:-}" ] || trace "$(since_start)" "$line"
    if [ $fast = 0 ] && [[ $line == *"Telegram: Приложение запущено"* ]]; then
      echo "$pace" > "$clock"
      fast=1
      say "fast clock"
    fi
  done
}
exec 8> >(fast_after_start)
reader=$!
wine "$here/marvex-monitor.exe" "$@" 2>&8 &
program=$!
exec 8>&-
say "program started"
ending=0
trap 'ending=1; say "SIGTERM"; echo >&7' TERM
wait $program
status=$?
# wait returns early when the trap runs; the program is then still ending.
while kill -0 $program 2>/dev/null; do wait $program; status=$?; done
wait $reader  # the last lines reach the harness before the end
say "program ended: $status"
if [ $ending = 1 ]; then
  # Told by the session end: its exit code as Windows has it.
  wait $ender
  code=$(sed -n 's/^exit \([0-9]*\).*/\1/p' "$here/ended")
  [ -n "$code" ] || { echo "the session end did not see the program end" >&2; exit 1; }
  # A code beyond a byte (an exception's) must not wrap round to 0.
  [ "$code" -le 255 ] || { say "exit code $code"; code=1; }
  status=$code
fi
say "exit $status"
exit $status
