#!/usr/bin/env bash
# fresh-prefix.sh <folder> [<prepared prefix>]: makes <folder> a fresh Wine prefix, as
# `wineboot --init` leaves one. Given a prepared prefix (one this script made), it is a copy of
# that instead, which takes a second where a new one takes half a minute on a loaded machine:
# the system libraries (about 650 MB, only read) are hard links where the file system allows,
# the registry and everything else Wine or an installer may write are copies of their own.
# Automatic updates of the prefix are off, so that no later start rewrites it.
set -euo pipefail
dest="$1" from="${2:-}"
rm -rf "$dest"
mkdir -p "$dest"
if [ -n "$from" ] && [ -f "$from/system.reg" ]; then
  if cp -al "$from/." "$dest/" 2>/dev/null; then
    find "$dest" -type f ! \( -path '*/windows/system32/*' -o -path '*/windows/syswow64/*' \) \
      -exec sh -c 'for f; do cp -p "$f" "$f.own" && mv -f "$f.own" "$f"; done' sh {} +
  else  # no hard links here: a whole copy, whose files are its own already
    rm -rf "$dest" && mkdir -p "$dest" && cp -a "$from/." "$dest/"
  fi
else
  WINEPREFIX="$dest" wineboot --init >/dev/null 2>&1
  WINEPREFIX="$dest" wineserver -w
fi
echo disable > "$dest/.update-timestamp"
