# Sourced by the screenshot scripts, with $1 the output folder and $2 the build (default
# build/asan) of the calling script's own arguments: here, out, build, a scratch folder (work)
# and the children to end (pids), and a virtual X display of 1280 x 800 as $DISPLAY. No session
# bus: the X11 notification area, which the stand-in panel offers, and the tray's balloon. The
# address is one that cannot be reached, as libdbus would start a bus of its own for an unset one.
here=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:?usage: $(basename "$0") OUT [BUILD]}" && cd "$1" && pwd)
build="$here/${2:-build/asan}"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

exec 3< <(Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null)
pids+=($!)
read -r -t 20 number <&3
export DISPLAY=":$number"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
