#!/usr/bin/env bash
# The Windows installer under Wine, as a user and as an administrator's silent deployment run
# it, each into a fresh prefix:
#   - for the current user (/S /CurrentUser): the program in %LOCALAPPDATA%\Programs, the user's
#     Start-menu entry and "Programs and Features" key, nothing for the machine; its own silent
#     uninstall string takes it all away;
#   - for all users (/S /AllUsers): the program in Program Files, the Start-menu entry for all,
#     the machine's key, start at login for the installing user through the program's own switch,
#     the licence texts beside the program;
#   - a newer installer over the running program: the program ends (its --quit), the newer one
#     is in place, the user's settings are kept;
#   - the silent uninstall string while a copy that cannot be asked to end holds the program
#     (hold-program.exe): exit code 3 and everything still in place;
#   - the silent uninstall string over the running program: it ends, everything goes, the
#     user's settings stay byte for byte.
# Each missing piece is named, and any of them fails the run.
#
#   installer-under-wine.sh <setup.exe> <version> <newer setup.exe> <newer version> <scratch folder>
#                           <hold-program.exe>
# The scratch folder is made afresh; the program runs on the display in $DISPLAY. MARVEX_WINE_FRESH
# may name a prepared fresh prefix (fresh-prefix.sh) that each scenario's prefix is a copy of.
set -euo pipefail
trap 'echo "installer test: stopped at line $LINENO" >&2' ERR
# A command that fails inside a function or a command substitution ends the test too, where the
# trap above does not see it: the test's end names the last command and its status.
trap 'status=$?; [ "$status" = 0 ] || echo "installer test: ended with $status after: $BASH_COMMAND" >&2' EXIT

SETUP="$(realpath "$1")"
VERSION="$2"
NEWER="$(realpath "$3")"
NEWER_VERSION="$4"
SCRATCH="$(realpath -m "$5")"
HOLD="$(realpath "$6")"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

UNINST_PATH='Software\Microsoft\Windows\CurrentVersion\Uninstall\marvex-monitor'
RUN_KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
LINK_NAME='Мониторинг почты Marvex.lnk'
LICENSES=(README.txt Qt.txt GPL-3.0.txt Qt-third-party.txt OpenSSL.txt ICU.txt Boost.txt libpsl.txt
          PublicSuffixList.txt mingw-w64.txt GCC-runtime.txt)

failures=0
fail() { echo "installer test: $*" >&2; failures=$((failures + 1)); }
check() { local what="$1"; shift; "$@" || fail "$what"; }
# The 64-bit view is the one a 64-bit program and its installer use. Values are read from an
# export (UTF-16): reg query prints through the console's code page, Cyrillic as "?".
has_key() { wine reg query "$1" /reg:64 >/dev/null 2>&1; }
value_of() {
  local file="$SCRATCH/key.reg"
  rm -f "$file"
  wine reg export "$1" "$(winepath -w "$file" | tr -d '\r')" /y /reg:64 >/dev/null 2>&1 || return 0
  python3 -c '
import re, sys
for line in open(sys.argv[1], encoding="utf-16").read().splitlines():
    m = re.match(r"\"((?:[^\"\\]|\\.)*)\"=(.*)$", line)
    if m and m.group(1) == sys.argv[2]:
        v = m.group(2)
        print(int(v[6:], 16) if v.startswith("dword:") else re.sub(r"\\(.)", r"\1", v[1:-1]))
' "$file" "$2"
}
# The icon a shell link names (its ICON_LOCATION string and index), as "location,index"; empty
# when the link names none and the shell takes its target's.
link_icon() {
  python3 -c '
import struct, sys
data = open(sys.argv[1], "rb").read()
flags = struct.unpack_from("<I", data, 0x14)[0]
index = struct.unpack_from("<i", data, 0x38)[0]
at = 0x4C
if flags & 0x01:  # the target as an item list
    at += 2 + struct.unpack_from("<H", data, at)[0]
if flags & 0x02:  # the target as a path
    at += struct.unpack_from("<I", data, at)[0]
wide = 2 if flags & 0x80 else 1
for bit in (0x04, 0x08, 0x10, 0x20, 0x40):  # name, relative path, folder, arguments, icon
    if flags & bit:
        count = struct.unpack_from("<H", data, at)[0]
        text = data[at + 2:at + 2 + count * wide]
        at += 2 + count * wide
        if bit == 0x40:  # Wine counts and writes the terminating zero, Windows does not
            text = text.decode("utf-16-le" if wide == 2 else "latin-1").rstrip("\0")
            print(text + "," + str(index))
' "$1"
}
on_unix() { winepath -u "$1" 2>/dev/null | tr -d '\r'; }
wine_exit() { set +e; wine "$@" >/dev/null 2>&1; local s=$?; set -e; echo "$s"; }


# A fresh prefix of the scenario's own.
fresh_prefix() {
  wineserver -k 2>/dev/null || true
  export WINEPREFIX="$SCRATCH/$1"
  bash "$(dirname "${BASH_SOURCE[0]}")/fresh-prefix.sh" "$WINEPREFIX" "${MARVEX_WINE_FRESH:-}"
  APPDATA_WIN="$(wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')"
  LOCALAPPDATA_WIN="$(wine cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')"
  SETTINGS="$(on_unix "$APPDATA_WIN")/marvex-monitor/options.ini"
  # The user's settings from before: they must outlive the upgrade and the uninstall.
  mkdir -p "$(dirname "$SETTINGS")"
  printf '4242\r\nuser\r\n\r\n7\r\n1\r\n1\r\n' > "$SETTINGS"
  cp "$SETTINGS" "$SCRATCH/options.ini.before"
}

# Waits for a condition, up to a bound that only a fault exceeds.
wait_until() {
  local tries=$1; shift
  for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.2; done
  return 1
}

# The installed program, running as the user would have it; its log goes to a file.
start_program() {
  : > "$SCRATCH/program.log"
  wine "$1" 2>"$SCRATCH/program.log" &
  program_pid=$!
  wait_until 300 grep -q "Время мониторинга" "$SCRATCH/program.log" ||
    fail "the installed program did not start: $(tail -3 "$SCRATCH/program.log")"
}
program_ended() { ! kill -0 "$program_pid" 2>/dev/null; }
program_exit() { local s=0; wait "$program_pid" 2>/dev/null || s=$?; echo "$s"; }
# Until every Wine process of the prefix has ended (the uninstaller's last step among them).
all_ended() { timeout 120 wineserver -w || fail "Wine's processes did not end within two minutes"; }

# The checks both modes share: the program, its licence texts, the entry, the key.
check_installed() {
  local root="$1" dir_win="$2" link="$3" version="$4"
  local dir key="$1\\$UNINST_PATH"
  dir="$(on_unix "$dir_win")"
  check "no program at $dir" [ -f "$dir/marvex-monitor.exe" ]
  check "no uninstaller beside the program" [ -f "$dir/uninstall.exe" ]
  check "no README beside the program" [ -f "$dir/README.txt" ]
  for name in "${LICENSES[@]}"; do
    check "no licence text $name beside the program" [ -s "$dir/licenses/$name" ]
  done
  check "no Start-menu entry at $link" [ -f "$link" ]
  check "the Start-menu entry does not show the program's icon: $(link_icon "$link")" \
    [ "$(link_icon "$link")" = "$dir_win\\marvex-monitor.exe,0" ]
  check "no uninstall key $key" has_key "$key"
  check "DisplayName is not the program's name" \
    [ "$(value_of "$key" DisplayName)" = 'Мониторинг почты Marvex' ]
  check "DisplayVersion is not $version" [ "$(value_of "$key" DisplayVersion)" = "$version" ]
  check "no Publisher" [ -n "$(value_of "$key" Publisher)" ]
  check "DisplayIcon is not the program's icon" \
    [ "$(value_of "$key" DisplayIcon)" = "$dir_win\\marvex-monitor.exe,0" ]
  check "UninstallString does not run the uninstaller in place: $(value_of "$key" UninstallString)" \
    [ "$(value_of "$key" UninstallString)" = "\"$dir_win\\uninstall.exe\" _?=$dir_win" ]
  check "QuietUninstallString does not: $(value_of "$key" QuietUninstallString)" \
    [ "$(value_of "$key" QuietUninstallString)" = "\"$dir_win\\uninstall.exe\" /S _?=$dir_win" ]
  size=$(value_of "$key" EstimatedSize)
  check "EstimatedSize ($size) is not the program's size in KiB" \
    [ "${size:-0}" -ge $(( $(stat -c %s "$dir/marvex-monitor.exe") / 1024 )) ]
  check "start at login is not the installed program: $(value_of "$RUN_KEY" marvex-monitor)" \
    [ "$(value_of "$RUN_KEY" marvex-monitor)" = "\"$dir_win\\marvex-monitor.exe\" --tray" ]
}

# The key's own silent uninstall string, run as a deployment tool runs it (as a command line,
# which only a batch file hands over untouched from here); its exit code.
quiet_uninstall() {
  printf '@%s\r\n' "$(value_of "$1\\$UNINST_PATH" QuietUninstallString)" \
    > "$WINEPREFIX/drive_c/quiet-uninstall.bat"
  wine_exit cmd /c 'C:\quiet-uninstall.bat'
}

check_removed() {
  local root="$1" dir_win="$2" link="$3" dir
  dir="$(on_unix "$dir_win")"
  check "the program is still there" [ ! -e "$dir/marvex-monitor.exe" ]
  # The uninstaller and the folder go a moment after the uninstall has ended.
  check "the program's folder is still there: $(ls -A "$dir" 2>/dev/null | tr '\n' ' ')" \
    wait_until 150 eval '[ ! -e "$dir" ]'
  check "the Start-menu entry is still there" [ ! -e "$link" ]
  check "the uninstall key is still there" eval '! has_key "$root\\$UNINST_PATH"'
  check "the Run value is still there" [ -z "$(value_of "$RUN_KEY" marvex-monitor)" ]
  check "the user's options.ini did not stay byte for byte" \
    cmp -s "$SETTINGS" "$SCRATCH/options.ini.before"
}

rm -rf "$SCRATCH"
mkdir -p "$SCRATCH"

# ---- for the current user ------------------------------------------------------------------
fresh_prefix user
USER_DIR_WIN="$LOCALAPPDATA_WIN\\Programs\\marvex-monitor"
USER_LINK="$(on_unix "$APPDATA_WIN")/Microsoft/Windows/Start Menu/Programs/$LINK_NAME"
status=$(wine_exit "$SETUP" /S /CurrentUser)
all_ended
check "the silent install for the current user exited with $status" [ "$status" = 0 ]
check_installed HKCU "$USER_DIR_WIN" "$USER_LINK" "$VERSION"
check "the install for the current user wrote the machine's key" \
  eval '! has_key "HKLM\\$UNINST_PATH"'
check "the install for the current user wrote into Program Files" \
  [ ! -e "$(on_unix 'C:\Program Files\marvex-monitor')" ]
# The program there keeps its settings where an installed one does, not beside itself.
start_program "$(on_unix "$USER_DIR_WIN")/marvex-monitor.exe"
check "the per-user program does not say its settings are in %APPDATA%" \
  grep -qF "$APPDATA_WIN\\marvex-monitor\\marvex-monitor.conf" "$SCRATCH/program.log"
status=$(quiet_uninstall HKCU)
all_ended
check "the silent uninstall for the current user exited with $status" [ "$status" = 0 ]
check "the running program did not end" program_ended
check_removed HKCU "$USER_DIR_WIN" "$USER_LINK"

# ---- for all users, upgraded and removed over the running program ----------------------------
fresh_prefix machine
MACHINE_DIR_WIN='C:\Program Files\marvex-monitor'
MACHINE_LINK="$(on_unix 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs')/$LINK_NAME"
PROGRAM="$(on_unix "$MACHINE_DIR_WIN")/marvex-monitor.exe"
status=$(wine_exit "$SETUP" /S /AllUsers)
all_ended
check "the silent install for all users exited with $status" [ "$status" = 0 ]
check_installed HKLM "$MACHINE_DIR_WIN" "$MACHINE_LINK" "$VERSION"
check "the install for all users wrote the user's key" eval '! has_key "HKCU\\$UNINST_PATH"'

# The installed program itself, asked by its switch as the uninstaller will ask it.
status=$(wine_exit "$PROGRAM" --autostart=off)
check "the installed program's --autostart=off exited with $status" [ "$status" = 0 ]
check "--autostart=off left the Run value" [ -z "$(value_of "$RUN_KEY" marvex-monitor)" ]
status=$(wine_exit "$PROGRAM" --autostart=on)
check "the installed program's --autostart=on exited with $status" [ "$status" = 0 ]
check "an unknown --autostart value exited with 0" [ "$(wine_exit "$PROGRAM" --autostart=later)" != 0 ]

# A newer installer, with no mode named: that of the copy installed.
start_program "$PROGRAM"
status=$(wine_exit "$NEWER" /S)
all_ended
check "the upgrade over the running program exited with $status" [ "$status" = 0 ]
check "the running program did not end" program_ended
ended_with=$(program_exit)
check "the program did not end cleanly: exit $ended_with" [ "$ended_with" = 0 ]
check_installed HKLM "$MACHINE_DIR_WIN" "$MACHINE_LINK" "$NEWER_VERSION"
check "the user's settings were not kept: $(head -2 "$SETTINGS" | tr '\r\n' '  ')" \
  [ "$(head -2 "$SETTINGS")" = "$(head -2 "$SCRATCH/options.ini.before")" ]
cp "$SETTINGS" "$SCRATCH/options.ini.before"

# A copy that cannot be asked to end: the uninstall string must not report success.
mkfifo "$SCRATCH/hold.in"
wine "$HOLD" "$MACHINE_DIR_WIN\\marvex-monitor.exe" < "$SCRATCH/hold.in" > "$SCRATCH/held" 2>&1 &
holder=$!
exec 7> "$SCRATCH/hold.in"
check "hold-program did not hold the program: $(cat "$SCRATCH/held")" \
  wait_until 150 grep -q held "$SCRATCH/held"
status=$(quiet_uninstall HKLM)
check "the silent uninstall with the program held exited with $status, not 3" [ "$status" = 3 ]
check "the uninstall with the program held removed the program" [ -f "$PROGRAM" ]
check "the uninstall with the program held removed the key" has_key "HKLM\\$UNINST_PATH"
check "the uninstall with the program held removed the Start-menu entry" [ -f "$MACHINE_LINK" ]
exec 7>&-
wait "$holder" || true
all_ended

start_program "$PROGRAM"
status=$(quiet_uninstall HKLM)
all_ended
check "the silent uninstall over the running program exited with $status" [ "$status" = 0 ]
check "the running program did not end" program_ended
check_removed HKLM "$MACHINE_DIR_WIN" "$MACHINE_LINK"

wineserver -k 2>/dev/null || true
if [ "$failures" -ne 0 ]; then
  echo "installer test: $failures check(s) failed" >&2
  exit 1
fi
echo "installer test: per-user and machine installs, upgrade and uninstall over a running copy under Wine passed"
