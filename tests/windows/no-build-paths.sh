#!/usr/bin/env bash
# no-build-paths.sh <exe> <path>...: fails when the .exe, stripped as it is shipped, holds one of
# the given build-machine folders (the source and build trees, the toolchain's cache, the home
# folder) or any absolute path of a Unix system folder, in 8-bit or UTF-16 strings. Windows reads
# such a path relative to the current drive, a folder any user may create: a configuration,
# plugin or list planted there would be taken by the program.
set -euo pipefail
exe=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
x86_64-w64-mingw32-strip -o "$work/shipped.exe" "$exe"
{ strings -a "$work/shipped.exe"; strings -a -el "$work/shipped.exe"; } > "$work/strings.txt"
patterns=(-e '(^|[^A-Za-z0-9_.~-])/(usr|etc|root|home|opt|var|tmp|srv|work|build|mnt)/')
for path in "$@"; do
  [ -n "$path" ] && patterns+=(-e "$(printf '%s' "$path" | sed 's/[][\.*^$+?(){}|]/\\&/g')(/|$)")
done
if grep -E "${patterns[@]}" "$work/strings.txt" > "$work/found.txt"; then
  echo "build-machine paths in $exe:" >&2
  sort -u "$work/found.txt" | cut -c1-200 >&2
  exit 1
fi
echo "no build-machine path in $exe ($(wc -l < "$work/strings.txt") strings)"
