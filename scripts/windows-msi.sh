#!/usr/bin/env bash
# The MSI of the Windows program (resources/marvex-monitor.wxs) with Debian's wixl, from the
# folder scripts/windows.sh packs the zip from (marvex-monitor.exe, README.txt, licenses/).
#
#   windows-msi.sh <pack folder> <the program's .ico> <version> <publisher> <out.msi>
#
# wixl writes the database without a code page (Cyrillic comes out empty, or stops it): it
# gets Latin stand-ins, then the database gets code page 1251 (msibuild) and the real texts.
set -euo pipefail
PACK="$(realpath "$1")"
ICON="$(realpath "$2")"
VERSION="$3"
PUBLISHER="$4"
OUT="$(realpath -m "$5")"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PRODUCT="Мониторинг почты Marvex"
DOWNGRADE="Уже установлена более новая версия программы «$PRODUCT»."

# Every licence text packed must be in the MSI too.
for file in "$PACK"/licenses/*.txt; do
  grep -qF "Source=\"\$(var.Pack)/licenses/$(basename "$file")\"" "$ROOT/resources/marvex-monitor.wxs" ||
    { echo "windows-msi: $(basename "$file") is not in resources/marvex-monitor.wxs" >&2; exit 1; }
done

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
# wixl takes sources by paths relative to where it runs.
ln -s "$PACK" "$WORK/pack"
ln -s "$ICON" "$WORK/marvex-monitor.ico"
rm -f "$OUT"
(cd "$WORK" && LC_ALL=C.UTF-8 wixl -a x64 -D Version="$VERSION" -D Publisher="$PUBLISHER" -D Product=marvex-monitor \
   -D Downgrade=downgrade -D Pack=pack -D Icon=marvex-monitor.ico \
   -o "$OUT" "$ROOT/resources/marvex-monitor.wxs")

printf '\r\n\r\n1251\t_ForceCodepage\r\n' > "$WORK/_ForceCodepage.idt"
msibuild "$OUT" -i "$WORK/_ForceCodepage.idt"
sql() { LC_ALL=C.UTF-8 msibuild "$OUT" -q "$1"; }
sql "UPDATE \`Property\` SET \`Value\` = '$PRODUCT' WHERE \`Property\` = 'ProductName'"
sql "UPDATE \`Shortcut\` SET \`Name\` = '$PRODUCT' WHERE \`Shortcut\` = 'ProgramShortcut'"
sql "UPDATE \`LaunchCondition\` SET \`Description\` = '$DOWNGRADE' WHERE \`Condition\` = 'NOT WIX_DOWNGRADE_DETECTED'"
# The table is read whole first: grep -q ending early would cut msiinfo off (SIGPIPE), and
# pipefail would take that for a missing row.
check() {
  local table
  table="$(msiinfo export "$OUT" "$1")"
  grep -qF "$2" <<<"$table" || { echo "windows-msi: $1 lacks «$2»" >&2; exit 1; }
}
check Property "ProductName	$PRODUCT"
check Property "ProductVersion	$VERSION"
check Shortcut "$PRODUCT"
check LaunchCondition "$DOWNGRADE"
