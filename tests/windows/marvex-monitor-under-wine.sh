#!/bin/bash
# Stands in for the program in the end-to-end runs with the Windows build: the harness copies
# it into the program's folder (the one that holds options.ini), and it runs the Windows
# program there under Wine, on a virtual display of its own with Wine's desktop and tray.
# The harness's SIGTERM becomes what ends a Windows program in the ordinary way: the end of the
# session, told to its windows. Exits with the program's exit code.
#
# From the test's environment: MARVEX_WIN_PROGRAM (marvex-monitor.exe), MARVEX_WIN_DESKTOP
# (wine-desktop.exe), WINEPREFIX (made here when missing). The harness preloads libfaketime:
# the wine server, which keeps the time of every wait and timer, must run on that fast clock,
# so each run starts a server of its own; Xvfb and the making of the prefix keep the real one.
set -u
here=$(cd "$(dirname "$0")" && pwd)
cp "$MARVEX_WIN_PROGRAM" "$here/marvex-monitor.exe" || exit 1
export WINEDEBUG="${MARVEX_WINE_DEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml="
# A 24-hour regional time format, as the harness reads the log's times.
export LC_ALL=en_GB.UTF-8
unset QT_QPA_PLATFORM
real() { env -u LD_PRELOAD -u FAKETIME "$@"; }
# Each step on the real clock since the start, to the harness's output.
started=$(real date +%s%N)
say() { echo "under-wine +$(( ($(real date +%s%N) - started) / 1000000 )) ms: $*" >&2; }
say "start"

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  real wineboot --init >/dev/null 2>&1
  real wineserver -w
  echo disable > "$WINEPREFIX/.update-timestamp"
fi
say "prefix ready"
# A server left from an earlier run would keep that run's clock.
real wineserver -k 2>/dev/null
say "old server gone"

env -u LD_PRELOAD -u FAKETIME Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp \
  3>"$here/display" >/dev/null 2>&1 &
xvfb=$!
trap 'wineserver -k 2>/dev/null; kill $xvfb 2>/dev/null' EXIT
for _ in $(seq 100); do [ -s "$here/display" ] && break; real sleep 0.1; done
[ -s "$here/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$here/display")"
say "Xvfb up on $DISPLAY"

# Wine's own start-up (its services, the desktop, the tray) waits on timeouts that the fast
# clock cuts short, and the server keeps the time of every wait and timer of the program. So
# the clock comes from a file: at the real pace while the server and the desktop start, then
# at the harness's pace once the program starts.
clock="$here/faketime"
echo "${FAKETIME% x*}" > "$clock"
export FAKETIME_TIMESTAMP_FILE="$clock" FAKETIME_CACHE_DURATION=1
pace=$FAKETIME
unset FAKETIME
wineserver -p
say "server started"
wine "$MARVEX_WIN_DESKTOP" ready || { echo "Wine's desktop did not come up" >&2; exit 1; }
say "desktop up"
mkfifo "$here/end"
wine "$MARVEX_WIN_DESKTOP" end < "$here/end" &
ender=$!
exec 7>"$here/end"
echo "$pace" > "$clock"
say "fast clock"
real sleep 1.5  # the clock file is read once a second
wine "$here/marvex-monitor.exe" "$@" &
program=$!
say "program started"
trap 'say "SIGTERM"; echo >&7; wait $ender || echo "session end not told: $?" >&2; say "session end told"' TERM
wait $program
status=$?
say "wait: $status"
# wait returns early when the trap runs; the program is then still ending.
while kill -0 $program 2>/dev/null; do wait $program; status=$?; say "wait: $status"; done
say "exit $status"
exit $status
