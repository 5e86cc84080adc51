#!/usr/bin/env bash
# What the three Windows packages hold, read from the files themselves: the zip, the installer
# (7-Zip reads NSIS archives) and the MSI each carry the program, its README and every licence
# text of resources/licenses; the program's version block, the installer's and the MSI's
# ProductVersion all name the project's version. Each missing piece is named; any fails the run.
#
#   packages.sh <build/windows> <version>
set -euo pipefail
OUT="$(realpath "$1")"
VERSION="$2"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
ZIP="$OUT/marvex-monitor-$VERSION-win64.zip"
SETUP="$OUT/marvex-monitor-$VERSION-win64-setup.exe"
MSI="$OUT/marvex-monitor-$VERSION-win64.msi"

failures=0
fail() { echo "packages test: $*" >&2; failures=$((failures + 1)); }

wanted=(marvex-monitor.exe README.txt)
for text in "$ROOT"/resources/licenses/*.txt; do
  wanted+=("licenses/$(basename "$text")")
done
holds() {  # <package> <listing, one path a line>
  local name="$1" listing="$2"
  for path in "${wanted[@]}"; do
    grep -qxF "$path" <<<"$listing" || fail "$name lacks $path"
  done
}
holds "the zip" "$(unzip -Z1 "$ZIP")"
holds "the installer" "$(7z l -slt "$SETUP" | sed -n 's/^Path = //p' | tr '\\' '/')"
# The MSI's files by their folder: the File table's names, the licence texts in their component.
msi_listing="$(msiinfo export "$MSI" File | tail -n +4 |
  awk -F'\t' '{ split($3, n, "|"); name = n[length(n)]; print ($2 == "Licenses" ? "licenses/" : "") name }')"
holds "the MSI" "$msi_listing"

# The version blocks (VS_FIXEDFILEINFO and the ProductVersion string) of a Windows file.
version_of() {
  python3 - "$1" <<'PY'
import re, struct, sys
data = open(sys.argv[1], "rb").read()
at = data.find(struct.pack("<I", 0xFEEF04BD))
if at < 0:
    print("none"); sys.exit()
ms, ls = struct.unpack_from("<II", data, at + 8)
fixed = f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
text = re.search(rb"P\0r\0o\0d\0u\0c\0t\0V\0e\0r\0s\0i\0o\0n\0\0\0(?:\0\0)?((?:[^\0]\0)+)", data)
print(fixed, text.group(1).decode("utf-16-le") if text else "none")
PY
}
for file in "$OUT/pack/marvex-monitor.exe" "$SETUP"; do
  got="$(version_of "$file")"
  [ "$got" = "$VERSION.0 $VERSION" ] || fail "$(basename "$file") has version $got, not $VERSION.0 $VERSION"
done
msi_version="$(msiinfo export "$MSI" Property | sed -n 's/^ProductVersion\t//p' | tr -d '\r')"
[ "$msi_version" = "$VERSION" ] || fail "the MSI's ProductVersion is $msi_version, not $VERSION"

if [ "$failures" -ne 0 ]; then
  echo "packages test: $failures check(s) failed" >&2
  exit 1
fi
echo "packages test: the zip, the installer and the MSI hold the program and its licence texts, version $VERSION"
