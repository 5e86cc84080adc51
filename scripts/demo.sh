#!/usr/bin/env bash
# demo.sh [--seconds N] [--fast]: installs what is missing, builds, starts the Marvex and Telegram
# simulators on free loopback ports and runs the program against them from a demo folder, on
# your display or, when there is none, on a virtual X display (Xvfb). Ctrl+C ends everything it
# started. --seconds N ends the demo by itself after N seconds (it then exits 1 when the first
# count never reached Telegram); --fast runs the program's clock sixty times as fast, so the
# ten-minute check period passes in ten seconds.
# MARVEX_DEMO_BUILD_DIR (default build/release) is the build folder; the demo folder is its demo/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

seconds=0
fast=0
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=${2:?--seconds needs a number}; shift 2 ;;
    --fast) fast=1; shift ;;
    -h|--help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1 (try --help)" >&2; exit 2 ;;
  esac
done
case "$seconds" in ''|*[!0-9]*) echo "--seconds needs a whole number" >&2; exit 2 ;; esac

build_rel=${MARVEX_DEMO_BUILD_DIR:-build/release}
build="$here/$build_rel"
demo="$build/demo"
chat=100200300
token=1234567890:demo_token-for-the-local-telegram-sim

bash "$here/scripts/setup.sh" build demo
echo "Building $build_rel (first time: a few minutes) ..."
if [ -z "${MARVEX_DEMO_BUILD_DIR:-}" ]; then
  bash "$here/scripts/release-build.sh" >/dev/null
else
  bash "$here/scripts/build.sh" "$build_rel" RelWithDebInfo -DBUILD_TESTING=OFF
fi

pids=()
xvfb_pid=
program_group=
# Whether a process of group $1 still runs (one that has ended but is not yet waited for does not).
group_running() {
  ps -e -o pgid=,stat= | awk -v g="$1" '$1 == g && $2 !~ /^Z/ { found = 1 } END { exit !found }'
}
cleanup() {
  trap - EXIT INT TERM
  local pid i
  # The program runs in a process group of its own: under --fast it is faketime's child, and
  # faketime does not pass a signal on.
  if [ -n "$program_group" ]; then
    kill -TERM -- "-$program_group" 2>/dev/null || true
    for ((i = 0; i < 100; i++)); do
      group_running "$program_group" || break
      sleep 0.1
    done
    kill -KILL -- "-$program_group" 2>/dev/null || true
  fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  echo
  echo "Demo ended; everything it started has stopped. Its files stay in $demo"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Waits up to $3 seconds for a line of file $1 matching the extended regex $2 and prints it.
await_line() {
  local file=$1 pattern=$2 limit=${3:-20} i line
  for ((i = 0; i < limit * 10; i++)); do
    line=$(grep -m1 -E "$pattern" "$file" 2>/dev/null || true)
    if [ -n "$line" ]; then printf '%s\n' "$line"; return 0; fi
    sleep 0.1
  done
  echo "no line matching '$pattern' in $file after ${limit}s" >&2
  return 1
}

# Shows the lines of a file, as the sed script $2 prints them, until the demo ends.
follow() {
  tail -n +1 -F --pid=$$ "$1" 2>/dev/null > >(sed -u -n -E "$2") &
  pids+=($!)
}

rm -rf "$demo"
mkdir -p "$demo/app" "$demo/data" "$demo/run"
chmod 700 "$demo/run"

"$build/tools/marvex-sim/marvex-sim" --count 3 >"$demo/marvex-sim.log" 2>&1 &
pids+=($!)
"$build/tools/telegram-sim/telegram-sim" --token "$token" --ca-out "$demo/telegram-ca.pem" \
  --chat "$chat" >"$demo/telegram-sim.log" 2>&1 &
pids+=($!)
site_port=$(await_line "$demo/marvex-sim.log" '^listening ' | sed 's/.*://')
admin_url=$(await_line "$demo/marvex-sim.log" '^admin ' | sed 's/^admin //')
bot_port=$(await_line "$demo/telegram-sim.log" '^listening ' | sed 's/.*://')

# AppDir is the folder of the executable itself, so the program is copied, not linked.
cp "$build/app/marvex-monitor" "$demo/app/"
# Chat id, login, password, period index 0 (10 min), verbose logging on, working-hours control off.
printf '%s\r\n' "$chat" demo demo 0 1 0 >"$demo/app/options.ini"
# It holds the bot token, so only its owner may read it, as the program asks of it.
(umask 077 && cat >"$demo/app/marvex-monitor.conf" <<EOF
SiteHost=127.0.0.1:$site_port
TelegramApiHost=127.0.0.1:$bot_port
TelegramBotToken=$token
EOF
)

unset_env=(-u MARVEX_SITE_HOST -u MARVEX_TELEGRAM_API_HOST -u MARVEX_TELEGRAM_BOT_TOKEN)
program_env=(SSL_CERT_FILE="$demo/telegram-ca.pem" XDG_DATA_HOME="$demo/data"
             XDG_RUNTIME_DIR="$demo/run")
echo
if [ -n "${WAYLAND_DISPLAY:-}" ] || [ -n "${DISPLAY:-}" ]; then
  echo "The window opens on your display ${WAYLAND_DISPLAY:-$DISPLAY}."
  # The demo's own runtime folder keeps it apart from a copy of the program you may be running;
  # the Wayland socket stays where it is.
  if [ -n "${WAYLAND_DISPLAY:-}" ] && [ "${WAYLAND_DISPLAY#/}" = "$WAYLAND_DISPLAY" ] \
      && [ -n "${XDG_RUNTIME_DIR:-}" ]; then
    program_env+=(WAYLAND_DISPLAY="$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY")
  fi
else
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$demo/xvfb.display" 2>"$demo/xvfb.log" &
  xvfb_pid=$!
  number=$(await_line "$demo/xvfb.display" '^[0-9]+$' 10)
  # Nor does the demo's key for the password reach a keyring: there is no desktop session here.
  program_env+=(DISPLAY=":$number")
  unset_env+=(-u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS)
  echo "No display found: the window runs on the virtual X display :$number (Xvfb)."
  echo "  Take a look at it: DISPLAY=:$number import -window root /tmp/marvex-demo.png"
fi
if [ "$fast" = 1 ]; then
  launcher=(faketime -m -f "+0 x60")
  unset_env+=(-u FAKETIME_DONT_FAKE_MONOTONIC)
  period="10 seconds (the program's clock runs sixty times as fast)"
else
  launcher=()
  period="10 minutes"
fi

cat <<EOF

Demo folder:        $demo
  app/              the program, options.ini (chat $chat, login demo, password demo,
                    period 10 min, verbose log) and marvex-monitor.conf
Marvex simulator:   http://127.0.0.1:$site_port   admin page: $admin_url
Telegram simulator: https://127.0.0.1:$bot_port (its CA: $demo/telegram-ca.pem)
Working-hours control is off in this demo's options.ini (line 6 "0"), so it checks at any
hour; normally the program checks only from 8:00 to 17:59.

Below: [telegram] the messages the chat receives, [marvex] what the site sees, [program] the
program's event log. Ctrl+C ends the demo.

EOF

follow "$demo/telegram-sim.log" 's/^message chat=([^ ]*) text=/[telegram] to chat \1: /p; s/^rejected /[telegram] rejected: /p'
follow "$demo/marvex-sim.log" 's/^(request|site|state) /[marvex]   \1 /p'
: >"$demo/program.log"
follow "$demo/program.log" 's/^/[program]  /p'
started=$(date +%s)
# setsid makes the program's process (env, then faketime or the program itself) the leader of a
# new group, which the cleanup ends whole. A background job of a script is no group leader, so
# setsid needs no fork and $! is the group's number.
setsid env "${unset_env[@]}" "${program_env[@]}" "${launcher[@]}" "$demo/app/marvex-monitor" \
  2>>"$demo/program.log" &
program_pid=$!
program_group=$program_pid
pids=("$program_pid" "${pids[@]}")

seen=0
if await_line "$demo/telegram-sim.log" '^message .* text=новых писем: ' 30 >/dev/null; then
  seen=1
  cat <<EOF

>>> $(( $(date +%s) - started )) s after start the program has signed in, found the count and sent it to Telegram.
>>> Try next, on the admin page $admin_url
>>>   - set "count" to 5: the next check sends "новых писем: 5"; an unchanged count sends nothing
>>>   - tick "busy" (the next sign-in finds the session busy and releases it)
>>>   - set the mode to refuse, 500 or hang for two checks: "Нет связи с сайтом." goes out once;
>>>     back to up: "Связь с сайтом восстановлена."
>>>   or from a shell: curl '${admin_url}/set?count=5'
>>> The next check comes every $period.

EOF
else
  echo ">>> No count reached Telegram within 30 s: see $demo/program.log" >&2
fi

if [ "$seconds" -gt 0 ]; then
  left=$(( seconds - ($(date +%s) - started) ))
  if [ "$left" -gt 0 ]; then
    sleep "$left" &
    pids+=($!)
    wait $! || true
  fi
  [ "$seen" = 1 ] || exit 1
else
  wait "$program_pid" || true
fi
