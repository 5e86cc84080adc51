#!/usr/bin/env bash
# Gathers the licence texts of what marvex-monitor.exe holds statically into this folder, from
# the Debian source packages the Windows toolchain is built from and the copyright files of the
# Debian packages it links from the build machine. The texts are kept in git, so a build never
# needs this; run it after the toolchain's versions change:
#
#   resources/licenses/collect.sh ~/.cache/marvex-monitor/work-<toolchain>/src
#
# (the folder scripts/windows-toolchain.sh unpacks the sources into). README.txt is written by
# hand and stays.
set -euo pipefail
SRC="$(realpath "$1")"
OUT="$(cd "$(dirname "$0")" && pwd)"
one() { local pattern="$1" found; found=("$SRC"/$pattern); [ -e "${found[0]}" ] || { echo "missing: $SRC/$pattern" >&2; exit 1; }; echo "${found[0]}"; }
QT="$(one 'qt6-base-*')"
OPENSSL="$(one 'openssl-*')"
ICU="$(one 'icu-*')"
PSL="$(one 'libpsl-*')"
heading() { printf '%s\n%s\n\n' "$1" "$(printf '%s' "$1" | sed 's/./=/g')"; }
# A DEP-5 copyright file's stand-alone "License: name" paragraph, without its one-space indent.
dep5_license() {
  awk -v name="$2" '
    prev == "" && $0 == "License: " name { on = 1; prev = $0; next }
    on && !/^ / { exit }
    on { sub(/^ /, ""); if ($0 == ".") $0 = ""; print }
    { prev = $0 }
  ' "$1"
}

{
  heading "Qt $(basename "$QT" | sed 's/^qt6-base-//; s/+dfsg$//') (qtbase: Core, Gui, Widgets, the Windows platform and style plug-ins)"
  echo "Debian source package qt6-base, used under the GNU Lesser General Public License version 3"
  echo "(LGPL-3.0-only); its text follows, the GNU GPL version 3 it builds on is in GPL-3.0.txt."
  echo
  cat "$QT/LICENSES/LGPL-3.0-only.txt"
} > "$OUT/Qt.txt"
cp "$QT/LICENSES/GPL-3.0-only.txt" "$OUT/GPL-3.0.txt"

# The parts of qtbase's src/3rdparty that the Windows build of Core and Gui compiles in.
python3 - "$QT/src/3rdparty" > "$OUT/Qt-third-party.txt" <<'PY'
import json, os, sys
root = sys.argv[1]
parts = ["double-conversion", "easing", "blake2", "md4", "md5", "sha1", "sha3", "rfc6234",
         "tinycbor", "pcre2", "zlib", "freetype", "harfbuzz-ng", "libpng", "libjpeg", "md4c"]
print("Parts of other projects inside Qt (qtbase's src/3rdparty) that the program holds\n"
      "===============================================================================\n")
for part in parts:
    folder = os.path.join(root, part)
    entries = json.loads(open(os.path.join(folder, "qt_attribution.json"), encoding="utf-8").read(),
                         strict=False)
    for e in entries if isinstance(entries, list) else [entries]:
        title = f'{e.get("Name", part)} {e.get("Version", "")}'.strip()
        print(title + "\n" + "-" * len(title))
        print("Licence: " + e.get("License", ""))
        if e.get("Copyright"):
            print(e["Copyright"].strip())
        files = e.get("LicenseFiles") or ([e["LicenseFile"]] if e.get("LicenseFile") else [])
        for name in files:
            print()
            print(open(os.path.join(folder, name), encoding="utf-8", errors="replace").read().rstrip())
        print("\n")
PY

{
  heading "OpenSSL $(basename "$OPENSSL" | sed 's/^openssl-//') (libcrypto, libssl)"
  echo "Debian source package openssl, used under the Apache License 2.0:"
  echo
  cat "$OPENSSL/LICENSE.txt"
} > "$OUT/OpenSSL.txt"

{
  heading "ICU $(basename "$ICU" | sed 's/^icu-//') (the character sets of Qt's text codecs)"
  echo "Debian source package icu:"
  echo
  cat "$ICU/LICENSE"
} > "$OUT/ICU.txt"

{
  heading "libpsl $(basename "$PSL" | sed 's/^libpsl-//')"
  echo "Debian source package libpsl, used under the MIT licence:"
  echo
  cat "$PSL/COPYING"
} > "$OUT/libpsl.txt"

{
  heading "The Public Suffix List (built into libpsl)"
  echo "Debian package publicsuffix, used under the Mozilla Public License 2.0. Its source is the"
  echo "file public_suffix_list.dat of the Debian package (https://publicsuffix.org/list/)."
  echo
  sed -n '/^Files: \*$/,/^$/p' /usr/share/doc/publicsuffix/copyright
  dep5_license /usr/share/doc/publicsuffix/copyright MPL-2.0
} > "$OUT/PublicSuffixList.txt"

{
  heading "Boost $(dpkg-query -W -f='${Version}' libboost-dev | sed 's/[^0-9.].*//') (Beast, Asio; headers only)"
  echo "Debian package libboost1.74-dev, used under the Boost Software License 1.0:"
  echo
  dep5_license /usr/share/doc/libboost1.74-dev/copyright BSL-1.0
} > "$OUT/Boost.txt"

{
  heading "mingw-w64 (the Windows runtime start-up code, its C library glue and winpthreads)"
  echo "Debian package mingw-w64-x86-64-dev, from its copyright file:"
  echo
  cat /usr/share/doc/mingw-w64-x86-64-dev/copyright
} > "$OUT/mingw-w64.txt"

{
  heading "GCC $(dpkg-query -W -f='${Version}' gcc-mingw-w64-base) runtime (libstdc++, libgcc)"
  echo "Debian package gcc-mingw-w64-base. libstdc++ and libgcc are under the GNU GPL version 3"
  echo "(GPL-3.0.txt) with the GCC Runtime Library Exception 3.1, which lets a program compiled"
  echo "with GCC hold them under terms of its own choice. From the package's copyright file:"
  echo
  cat /usr/share/doc/gcc-mingw-w64-base/copyright
} > "$OUT/GCC-runtime.txt"

ls -l "$OUT"
