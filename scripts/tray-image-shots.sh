#!/usr/bin/env bash
# tray-image-shots.sh OUT [BUILD]: the tray images as panels show them, on a virtual X display
# with a panel that embeds the icons (fake-tray-manager --embed): four copies of the program side
# by side (no new mail, 7 new, 150 new, no server: the problem image) on a dark and a light panel
# of 16, 22 and 24 px, and at 150 % (QT_SCALE_FACTOR=1.5) on panels of 33 and 36 px; each picture
# also enlarged eight times (*-x8.png). Then the window at 150 % on the 1280 x 800 screen, with
# the settings panel collapsed and expanded. BUILD (default build/asan) must hold the program,
# marvex-sim and fake-tray-manager.
set -euo pipefail
. "$(dirname "$0")/shot-display.sh"

site() {  # $1 = count; prints the port
  "$build/tools/marvex-sim/marvex-sim" --user user1 --password secret --count "$1" \
    >"$work/sim-$1.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do grep -q '^listening' "$work/sim-$1.log" && break; sleep 0.1; done
  sed -n 's/^listening 127.0.0.1:\([0-9]*\)$/\1/p' "$work/sim-$1.log"
}
declare -A port
for count in 0 7 150; do port[$count]=$(site "$count"); done

panel_pid=
panel() {  # $1 = size, $2 = colour
  [ -n "$panel_pid" ] && kill "$panel_pid" 2>/dev/null && wait "$panel_pid" 2>/dev/null || true
  "$build/tests/app/fake-tray-manager" --embed "$1" "$2" >/dev/null 2>&1 & panel_pid=$!
  pids+=("$panel_pid")
  sleep 2
}

programs=()
program() {  # $1 = name, $2 = count (or "none" for no server), $3 = scale, then the switches
  local dir="$work/$1"
  mkdir -p "$dir/app" "$dir/home" "$dir/cfg" "$dir/run"
  chmod 700 "$dir/run"
  cp "$build/app/marvex-monitor" "$dir/app/"
  # Login and password, a 10-minute period, working hours off: the first tick counts.
  printf '\r\nuser1\r\nsecret\r\n0\r\n1\r\n0\r\n' >"$dir/app/options.ini"
  if [ "$2" != none ]; then
    printf 'SiteHost=127.0.0.1:%s\n' "${port[$2]}" >"$dir/app/marvex-monitor.conf"
  fi
  HOME="$dir/home" XDG_CONFIG_HOME="$dir/cfg" XDG_RUNTIME_DIR="$dir/run" QT_QPA_PLATFORM=xcb \
    QT_SCALE_FACTOR="$3" ASAN_OPTIONS=detect_leaks=0 "$dir/app/marvex-monitor" "${@:4}" \
    >"$dir/program.log" 2>&1 &
  programs+=($!)
  pids+=($!)
  sleep 1
}
wait_log() {  # $1 = name, $2 = text
  for _ in $(seq 300); do grep -q "$2" "$work/$1/program.log" && return 0; sleep 0.1; done
  echo "$1 never logged: $2" >&2; exit 1
}
stop_programs() {
  for pid in "${programs[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  programs=()
}
tray_shot() {  # $1 = name, $2 = panel size
  import -window root -crop "$(( 4 * ($2 + 4) ))x$(( $2 + 8 ))+0+0" "$out/$1.png"
  convert "$out/$1.png" -filter point -resize 800% "$out/$1-x8.png"
}
four() {  # $1 = scale: the four states, docked in this order
  panel "$2" 202020
  program idle 0 "$1" --tray
  program seven 7 "$1" --tray
  program many 150 "$1" --tray
  program problem none "$1" --tray
  wait_log idle 'Время мониторинга'
  wait_log seven 'новых писем: 7'
  wait_log many 'новых писем: 150'
  sleep 10  # the problem image comes at the first tick, when no server is set
}

# Only the icons: the windows stay in the tray.
four 1 16
for size in 16 22 24; do
  panel "$size" 202020; tray_shot "tray-$size-dark" "$size"
  panel "$size" e8e8e8; tray_shot "tray-$size-light" "$size"
done
stop_programs

four 1.5 33
for size in 33 36; do
  panel "$size" 202020; tray_shot "tray-150pc-$size-dark" "$size"
  panel "$size" e8e8e8; tray_shot "tray-150pc-$size-light" "$size"
done
stop_programs

# The window at 150 %: its default size on the 1280 x 800 screen, and "Настройки" expanding the
# settings panel.
openbox >/dev/null 2>&1 & pids+=($!)
sleep 1
program window 7 1.5
window=$(timeout 60 xdotool search --sync --name '^Мониторинг почты Marvex$' | head -1)
xdotool windowactivate --sync "$window" 2>/dev/null || true
sleep 2
import -window root "$out/window-150pc-collapsed.png"
read -r x y < <(xwininfo -id "$window" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} END {print x, y}')
xdotool mousemove "$((x + 45))" "$((y + 14))" click 1; sleep 1
import -window root "$out/window-150pc-expanded.png"
xwininfo -id "$window" | grep -E 'Absolute|Width|Height' >"$out/window-150pc-geometry.txt"
echo "pictures in $out"
