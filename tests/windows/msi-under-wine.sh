#!/usr/bin/env bash
# The MSI under Wine, as group policy or a deployment tool installs it (msiexec /qn) into a
# fresh prefix: the program, its README and licence texts in Program Files, the Start-menu entry,
# the product in "Programs and Features" with the project's version; then a newer MSI of the
# same upgrade code replaces it (one product left, the newer version), and msiexec /x removes
# it all, leaving the user's settings byte for byte. Each missing piece is named, any fails.
#
#   msi-under-wine.sh <marvex-monitor-…-win64.msi> <version> <newer .msi> <newer version> <scratch>
# MARVEX_WINE_FRESH may name a prepared fresh prefix (fresh-prefix.sh) that the prefix copies.
set -euo pipefail
trap 'echo "MSI test: stopped at line $LINENO" >&2' ERR
MSI="$(realpath "$1")"
VERSION="$2"
NEWER="$(realpath "$3")"
NEWER_VERSION="$4"
SCRATCH="$(realpath -m "$5")"
export WINEPREFIX="$SCRATCH/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
UNINSTALL='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
LICENSES=(README.txt Qt.txt GPL-3.0.txt Qt-third-party.txt OpenSSL.txt ICU.txt Boost.txt libpsl.txt
          PublicSuffixList.txt mingw-w64.txt GCC-runtime.txt)

failures=0
fail() { echo "MSI test: $*" >&2; failures=$((failures + 1)); }
check() { local what="$1"; shift; "$@" || fail "$what"; }
on_unix() { winepath -u "$1" 2>/dev/null | tr -d '\r'; }
msiexec() { set +e; wine msiexec "$@" >/dev/null 2>&1; local s=$?; set -e; wineserver -w; echo "$s"; }
# The products in "Programs and Features" named as the program, one "code<TAB>version" a line.
# Values are read from an export (UTF-16): reg query prints Cyrillic as "?".
products() {
  local file="$SCRATCH/uninstall.reg"
  rm -f "$file"
  wine reg export "$UNINSTALL" "$(winepath -w "$file" | tr -d '\r')" /y /reg:64 >/dev/null 2>&1 || return 0
  python3 -c '
import re, sys
key = None; values = {}
def flush():
    if key and values.get("DisplayName") == "Мониторинг почты Marvex":
        print(key + "\t" + values.get("DisplayVersion", ""))
for line in open(sys.argv[1], encoding="utf-16").read().splitlines():
    if line.startswith("["):
        flush(); key = line.strip("[]").rsplit("\\", 1)[-1]; values = {}
    m = re.match(r"\"([^\"]*)\"=\"(.*)\"$", line)
    if m: values[m.group(1)] = m.group(2)
flush()
' "$file"
}

rm -rf "$SCRATCH"
mkdir -p "$SCRATCH"
bash "$(dirname "${BASH_SOURCE[0]}")/fresh-prefix.sh" "$WINEPREFIX" "${MARVEX_WINE_FRESH:-}"
DIR="$(on_unix 'C:\Program Files\marvex-monitor')"
# Wine's msiexec puts an all-users entry in the user's Start menu; Windows in the common one.
LINKS=("$(on_unix 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs')/Мониторинг почты Marvex.lnk"
       "$(on_unix "$(wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')")/Microsoft/Windows/Start Menu/Programs/Мониторинг почты Marvex.lnk")
link_there() { [ -f "${LINKS[0]}" ] || [ -f "${LINKS[1]}" ]; }
SETTINGS="$(on_unix "$(wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')")/marvex-monitor/options.ini"
mkdir -p "$(dirname "$SETTINGS")"
printf '4242\r\nuser\r\n\r\n7\r\n1\r\n1\r\n' > "$SETTINGS"
cp "$SETTINGS" "$SCRATCH/options.ini.before"

installed_as() {  # <version>
  check "no program at $DIR" [ -f "$DIR/marvex-monitor.exe" ]
  check "no README beside the program" [ -f "$DIR/README.txt" ]
  for name in "${LICENSES[@]}"; do
    check "no licence text $name beside the program" [ -s "$DIR/licenses/$name" ]
  done
  check "no Start-menu entry" link_there
  check "the Start-menu entry does not start the installed program" \
    grep -qsaF 'C:\Program Files\marvex-monitor\marvex-monitor.exe' "${LINKS[@]}"
  local listed
  listed="$(products)"
  check "not one product $1 in \"Programs and Features\": ${listed:-none}" \
    [ "$(cut -f2 <<<"$listed" | tr '\n' ' ')" = "$1 " ]
}

status=$(msiexec /i "$(winepath -w "$MSI" | tr -d '\r')" /qn)
check "msiexec /i exited with $status" [ "$status" = 0 ]
installed_as "$VERSION"
first_code="$(products | cut -f1)"

status=$(msiexec /i "$(winepath -w "$NEWER" | tr -d '\r')" /qn)
check "the upgrade exited with $status" [ "$status" = 0 ]
installed_as "$NEWER_VERSION"
check "the older product $first_code is still registered" [ "$(products | cut -f1)" != "$first_code" ]

# An older MSI does not go over a newer one.
status=$(msiexec /i "$(winepath -w "$MSI" | tr -d '\r')" /qn)
check "an older MSI over a newer one exited with 0" [ "$status" != 0 ]
installed_as "$NEWER_VERSION"

status=$(msiexec /x "$(winepath -w "$NEWER" | tr -d '\r')" /qn)
check "msiexec /x exited with $status" [ "$status" = 0 ]
check "the program's folder is still there: $(ls -A "$DIR" 2>/dev/null | tr '\n' ' ')" [ ! -e "$DIR" ]
check "the Start-menu entry is still there" eval '! link_there'
check "the product is still in \"Programs and Features\": $(products)" [ -z "$(products)" ]
check "the user's options.ini did not stay byte for byte" cmp -s "$SETTINGS" "$SCRATCH/options.ini.before"

wineserver -k 2>/dev/null || true
if [ "$failures" -ne 0 ]; then
  echo "MSI test: $failures check(s) failed" >&2
  exit 1
fi
echo "MSI test: installed, upgraded and removed under Wine"
