# Sourced by start-figures.sh and first-frame-cpu.sh: one private X server for the run, the
# median, and the start of one program in a folder of its own with Telegram configured (a chat
# id, a bot token and an API host that refuses, so its request is made and fails at once).
work=$(mktemp -d)
display=":$(( ${DISPLAY_BASE:-140} + $$ % 50 ))"
xvfb=
bus=
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
  if [ -n "$bus" ]; then kill "$bus" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
# A session bus, as every desktop session has one: without it each start that touches D-Bus (the
# tray icon does) would have libdbus autolaunch a bus of its own, a cost no desktop user pays.
bus_info=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 --nopidfile)
bus_address=$(sed -n 1p <<<"$bus_info")
bus=$(sed -n 2p <<<"$bus_info")

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# prepare_run PROGRAM: a fresh $work/run holding a copy of PROGRAM and its options.ini.
prepare_run() {
  rm -rf "$work/run"; mkdir -p "$work/run/runtime"; chmod 700 "$work/run/runtime"
  cp "$1" "$work/run/"
  printf '4242\r\n' >"$work/run/options.ini"
}

# The environment of a start in $work/run, as `env` arguments. HOME stays: a fresh one has no
# font cache, and fontconfig would scan every font each start.
run_env=(DISPLAY="$display" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/run/runtime"
         DBUS_SESSION_BUS_ADDRESS="$bus_address"
         MARVEX_SITE_HOST= MARVEX_TELEGRAM_BOT_TOKEN=123456:AAbenchmarkTokenxxxxxxxxxxxxxxxxxxx
         MARVEX_TELEGRAM_API_HOST=127.0.0.1:9 FIRST_FRAME_STAMP="$work/run/stamp")
