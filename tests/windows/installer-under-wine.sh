#!/usr/bin/env bash
# The Windows installer under Wine, as an administrator's silent deployment runs it: /S into a
# fresh prefix, then what it left (the program in Program Files, the Start-menu entry, the
# "Programs and Features" key, start at login for the installing user through the program's own
# switch), the installed program answering that switch, and a silent uninstall that takes all
# of it away and leaves the user's settings byte for byte. Each missing piece is named, and any
# of them fails the run.
#
#   installer-under-wine.sh <marvex-monitor-…-setup.exe> <version> <scratch folder>
# The scratch folder is made afresh; it needs no display.
set -euo pipefail
trap 'echo "installer test: stopped at line $LINENO" >&2' ERR

SETUP="$(realpath "$1")"
VERSION="$2"
SCRATCH="$(realpath -m "$3")"
export WINEPREFIX="$SCRATCH/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

UNINST_KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\marvex-monitor'
RUN_KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
LINK_NAME='Мониторинг почты Marvex.lnk'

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

rm -rf "$SCRATCH"
mkdir -p "$SCRATCH"
wineboot --init >/dev/null 2>&1
wineserver -w
echo disable > "$WINEPREFIX/.update-timestamp"

PROGRAM_DIR="$(on_unix 'C:\Program Files\marvex-monitor')"
PROGRAM="$PROGRAM_DIR/marvex-monitor.exe"
LINK="$(on_unix 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs')/$LINK_NAME"
APPDATA_WIN="$(wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')"
SETTINGS="$(on_unix "$APPDATA_WIN")/marvex-monitor/options.ini"
EXPECTED_RUN='"C:\Program Files\marvex-monitor\marvex-monitor.exe" --tray'

# The user's settings from before: they must outlive the uninstall.
mkdir -p "$(dirname "$SETTINGS")"
printf '4242\r\nuser\r\nmxw1:AAAA\r\n7\r\n1\r\n1\r\n' > "$SETTINGS"
cp "$SETTINGS" "$SCRATCH/options.ini.before"

status=$(wine_exit "$SETUP" /S)
wineserver -w
check "the silent install exited with $status" [ "$status" = 0 ]
check "no program at $PROGRAM" [ -f "$PROGRAM" ]
check "no uninstaller beside the program" [ -f "$PROGRAM_DIR/uninstall.exe" ]
check "no Start-menu entry at $LINK" [ -f "$LINK" ]
check "the Start-menu entry does not start the installed program" \
  grep -qaF 'C:\Program Files\marvex-monitor\marvex-monitor.exe' "$LINK"
check "no uninstall key $UNINST_KEY" has_key "$UNINST_KEY"
check "the Start-menu entry does not show the program's icon: $(link_icon "$LINK")" \
  [ "$(link_icon "$LINK")" = 'C:\Program Files\marvex-monitor\marvex-monitor.exe,0' ]
check "DisplayIcon is not the program's icon" \
  [ "$(value_of "$UNINST_KEY" DisplayIcon)" = 'C:\Program Files\marvex-monitor\marvex-monitor.exe,0' ]
check "DisplayName is not the program's name" \
  [ "$(value_of "$UNINST_KEY" DisplayName)" = 'Мониторинг почты Marvex' ]
check "DisplayVersion is not $VERSION" [ "$(value_of "$UNINST_KEY" DisplayVersion)" = "$VERSION" ]
check "UninstallString does not name the uninstaller" \
  [ "$(value_of "$UNINST_KEY" UninstallString)" = '"C:\Program Files\marvex-monitor\uninstall.exe"' ]
size=$(value_of "$UNINST_KEY" EstimatedSize)
check "EstimatedSize ($size) is not the program's size in KiB" \
  [ "${size:-0}" -ge $(( $(stat -c %s "$PROGRAM") / 1024 )) ]
check "start at login is not the installed program: $(value_of "$RUN_KEY" marvex-monitor)" \
  [ "$(value_of "$RUN_KEY" marvex-monitor)" = "$EXPECTED_RUN" ]

# The installed program itself, asked by its switch as the uninstaller will ask it.
status=$(wine_exit "$PROGRAM" --autostart=off)
check "the installed program's --autostart=off exited with $status" [ "$status" = 0 ]
check "--autostart=off left the Run value" [ -z "$(value_of "$RUN_KEY" marvex-monitor)" ]
status=$(wine_exit "$PROGRAM" --autostart=on)
check "the installed program's --autostart=on exited with $status" [ "$status" = 0 ]
check "--autostart=on did not put the Run value back" \
  [ "$(value_of "$RUN_KEY" marvex-monitor)" = "$EXPECTED_RUN" ]
status=$(wine_exit "$PROGRAM" --autostart=later)
check "an unknown --autostart value exited with 0" [ "$status" != 0 ]

# The uninstaller goes on from a copy of itself, as it does on its own, so that it can remove
# itself; started this way its exit code is the uninstall's.
# Its folder argument must come unquoted, as only cmd passes it on; the copy lies where no
# blank of the checkout's path can split the command.
cp "$PROGRAM_DIR/uninstall.exe" "$WINEPREFIX/drive_c/uninstall-copy.exe"
status=$(wine_exit cmd /c 'C:\uninstall-copy.exe /S _?=C:\Program Files\marvex-monitor')
wineserver -w
check "the silent uninstall exited with $status" [ "$status" = 0 ]
check "the program is still there" [ ! -e "$PROGRAM" ]
check "the program's folder is still there" [ ! -e "$PROGRAM_DIR" ]
check "the Start-menu entry is still there" [ ! -e "$LINK" ]
check "the uninstall key is still there" eval '! has_key "$UNINST_KEY"'
check "the Run value is still there" [ -z "$(value_of "$RUN_KEY" marvex-monitor)" ]
check "the user's options.ini did not stay byte for byte" cmp -s "$SETTINGS" "$SCRATCH/options.ini.before"

wineserver -k 2>/dev/null || true
if [ "$failures" -ne 0 ]; then
  echo "installer test: $failures check(s) failed" >&2
  exit 1
fi
echo "installer test: install, switch and uninstall under Wine passed"
