#!/usr/bin/env bash
# screenshots.sh OUT [BUILD]: pictures of the window's additions on a virtual X display with a
# window manager (openbox) and a panel that embeds the tray icon (fake-tray-manager --embed):
# the tray icon with the count 3 at 16 and 22 px with the notification of the count, the problem
# image, the main menu's own items and the connection dialog after "Проверить". BUILD (default build/asan) must hold the program, marvex-sim and
# fake-tray-manager. Each tray picture also comes enlarged eight times (*-x8.png).
set -euo pipefail
. "$(dirname "$0")/shot-display.sh"
openbox >/dev/null 2>&1 & pids+=($!)

"$build/tools/marvex-sim/marvex-sim" --user user1 --password secret --count 3 >"$work/sim.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do grep -q '^listening' "$work/sim.log" && break; sleep 0.1; done
port=$(sed -n 's/^listening 127.0.0.1:\([0-9]*\)$/\1/p' "$work/sim.log")

mkdir -p "$work/app" "$work/home" "$work/cfg" "$work/run"
chmod 700 "$work/run"
cp "$build/app/marvex-monitor" "$work/app/"
# Login and password, a 10-minute period, verbose log, working hours off: the first tick counts.
printf '\r\nuser1\r\nsecret\r\n0\r\n1\r\n0\r\n' >"$work/app/options.ini"

panel_pid=
panel() {
  [ -n "$panel_pid" ] && kill "$panel_pid" 2>/dev/null && wait "$panel_pid" 2>/dev/null || true
  "$build/tests/app/fake-tray-manager" --embed "$1" >/dev/null 2>&1 & panel_pid=$!
  pids+=("$panel_pid")
  sleep 1
}
program_pid=
program() {
  HOME="$work/home" XDG_CONFIG_HOME="$work/cfg" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=xcb \
    ASAN_OPTIONS=detect_leaks=0 "$work/app/marvex-monitor" >"$work/program.log" 2>&1 &
  program_pid=$!
  pids+=("$program_pid")
}
wait_log() {
  for _ in $(seq 300); do grep -q "$1" "$work/program.log" && return 0; sleep 0.1; done
  echo "the program never logged: $1" >&2; exit 1
}
tray_shot() {  # the panel, as is and enlarged (an icon docked again takes the next place)
  import -window root -crop "$(( 4 * ($2 + 4) ))x$(( $2 + 8 ))+0+0" "$out/$1.png"
  convert "$out/$1.png" -filter point -resize 800% "$out/$1-x8.png"
}

panel 16
printf 'SiteHost=127.0.0.1:%s\n' "$port" >"$work/app/marvex-monitor.conf"
program
wait_log 'новых писем: 3'
sleep 1
import -window root "$out/notification.png"
tray_shot tray-count-16 16
panel 22
sleep 1
tray_shot tray-count-22 22
kill "$program_pid"; wait "$program_pid" 2>/dev/null || true

# No server set: the first tick shows the problem image.
rm "$work/app/marvex-monitor.conf"
program
wait_log 'Время мониторинга сайта'
sleep 10
tray_shot tray-problem-22 22

# The dialog, by the window's own menu: "Параметры", then "Подключение...". Then "Проверить"
# with the simulated server typed in.
origin() {  # the client area's top left corner on the screen, as "X Y"
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} END {print x, y}'
}
window=$(xdotool search --sync --name '^Мониторинг почты Marvex$' | head -1)
read -r x y < <(origin "$window")
xdotool mousemove "$((x + 204))" "$((y + 8))" click 1; sleep 1
import -window root "$out/menu.png"
xdotool mousemove "$((x + 234))" "$((y + 31))" click 1; sleep 1
dialog=$(xdotool search --sync --name '^Подключение$' | head -1)
read -r x y < <(origin "$dialog")
xdotool type --delay 20 "127.0.0.1:$port"
xdotool mousemove "$((x + 51))" "$((y + 152))" click 1; sleep 2
import -window root "$out/dialog-screen.png"
convert "$out/dialog-screen.png" -crop "560x340+$((x - 8))+$((y - 28))" "$out/dialog.png"
echo "pictures in $out"
