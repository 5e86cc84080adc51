#!/usr/bin/env bash
# installed-run.sh <source-dir> <release-build-dir>: makes the Debian package from a release
# build, unpacks it into a scratch root with dpkg -x and runs the installed program from its
# read-only usr/bin. A user's edit (typed on an Xvfb display) must be saved under the scratch
# $XDG_CONFIG_HOME, the log naming that path; an offscreen start then reads it from there.
set -euo pipefail
src=$1
release=$2
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Two compile jobs: the other tests run beside this one.
CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-2} bash "$src/scripts/package.sh" "$release" "$work/out" >"$work/package.log" 2>&1 \
  || { cat "$work/package.log" >&2; fail "package build"; }
deb=$(ls "$work"/out/marvex-monitor_*.deb)
[ "$(dpkg-deb -f "$deb" Package)" = marvex-monitor ] || fail "package name"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for need in libqt6widgets6 libqt6gui6 libqt6core6 qt6-qpa-plugins libssl3 libsecret-1-0 libpsl5; do
  grep -Eq "(^|, )$need( |,|$)" <<<"$depends" || fail "Depends lacks $need"
done
# The single-instance socket is a plain local socket: Qt's network module is not loaded.
grep -q libqt6network6 <<<"$depends" && fail "Depends names libqt6network6"
grep -q asan <<<"$depends" && fail "Depends names a sanitizer runtime"

root=$work/root
dpkg -x "$deb" "$root"
program=$root/usr/bin/marvex-monitor
[ -x "$program" ] || fail "no usr/bin/marvex-monitor"
desktop-file-validate "$root/usr/share/applications/marvex-monitor.desktop" \
  || fail "desktop file not valid"
grep -qx 'Icon=marvex-monitor' "$root/usr/share/applications/marvex-monitor.desktop" || fail "Icon"
for size in 16 22 24 32 48 64 128; do
  icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/marvex-monitor.png
  file "$icon" | grep -q "PNG image data, $size x $size" || fail "icon $size"
done
chmod 0555 "$root/usr/bin"

home=$work/home config=$work/config runtime=$work/runtime
mkdir -p "$home" "$config" "$runtime"
chmod 0700 "$runtime"
run_env=(env -u DBUS_SESSION_BUS_ADDRESS -u SESSION_MANAGER HOME="$home" XDG_CONFIG_HOME="$config"
         XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$runtime" LC_ALL=C.UTF-8)
settings=$config/marvex-monitor/options.ini
saved_line="настройки сохранены в $settings"

wait_for_line() {  # file text seconds
  for _ in $(seq $(( $3 * 10 ))); do
    grep -qF -- "$2" "$1" && return 0
    sleep 0.1
  done
  cat "$1" >&2
  return 1
}

# A user's edit: open the settings, type a chat id into the first field and leave it with Tab.
Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp 9>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=:$(cat "$work/display")
"${run_env[@]}" QT_QPA_PLATFORM=xcb "$program" >"$work/first.log" 2>&1 &
first=$!
pids+=($first)
window=$(timeout 20 xdotool search --sync --name "Мониторинг почты Marvex" | head -1)
[ -n "$window" ] || fail "no window"
wait_for_line "$work/first.log" "Время мониторинга сайта" 10 || fail "no start-up log"
grep -qF "Чтобы получать уведомления" "$work/first.log" || fail "no chat-id hint on a fresh start"
xdotool windowfocus --sync "$window"
sleep 0.5
# The fields take keys only in the open settings panel: "Настройки" opens it, focus in the first.
xdotool mousemove --window "$window" 30 10 click 1
sleep 0.5
xdotool type --delay 30 424242
xdotool key Tab
wait_for_line "$work/first.log" "$saved_line" 15 || fail "no save logged with $settings"
kill "$first"; wait "$first" 2>/dev/null || true

[ "$(stat -c %a "$config/marvex-monitor")" = 700 ] || fail "settings folder mode"
[ "$(stat -c %a "$settings")" = 600 ] || fail "settings file mode"
head -n1 "$settings" | tr -d '\r' | sed 's/^\xef\xbb\xbf//' | grep -qx 424242 || fail "saved chat id"
[ "$(ls -A "$root/usr/bin")" = marvex-monitor ] || fail "something was written beside the program"
[ -n "$(find "$root/usr/lib" -path '*/marvex-monitor/libmarvex-tls.so')" ] || fail "no TLS module in the package"

# Reading follows the same choice: the saved chat id is found, so no chat-id hint. With a bot
# token and an API host that refuses, the start's message is tried: the installed program loads
# its TLS module (the package's lib/marvex-monitor) for it, and the refusal is what fails.
"${run_env[@]}" QT_QPA_PLATFORM=offscreen MARVEX_TELEGRAM_BOT_TOKEN=123456:AAbenchmarkTokenxxxxxxxxxxxxxxxxxxx \
  MARVEX_TELEGRAM_API_HOST=127.0.0.1:9 "$program" >"$work/second.log" 2>&1 &
second=$!
pids+=($second)
wait_for_line "$work/second.log" "Время мониторинга сайта" 10 || fail "offscreen start"
grep -qF "Чтобы получать уведомления" "$work/second.log" && fail "chat id not read from $settings"
grep -qF "$config/marvex-monitor/marvex-monitor.conf" "$work/second.log" \
  || fail "connection settings not looked for in $config/marvex-monitor"
wait_for_line "$work/second.log" "Connection refused" 20 || fail "the start's message was not tried"
grep -qF "Could not load SSL library" "$work/second.log" && fail "TLS module not loaded"
kill "$second"; wait "$second" 2>/dev/null || true
echo "installed run: settings in $settings"
