#!/usr/bin/env bash
# The Windows build: the toolchain when it is missing (scripts/windows-toolchain.sh), the
# cross-build, its tests under Wine, build/windows/marvex-monitor-<version>-win64.zip holding
# the .exe, a short README and the licence texts, the installer
# marvex-monitor-<version>-win64-setup.exe (resources/marvex-monitor-setup.nsi) and the MSI
# marvex-monitor-<version>-win64.msi (scripts/windows-msi.sh) of the same .exe, each tried
# under Wine (tests/windows/*.sh), and the program's source as marvex-monitor-<version>-source.zip.
# The .exe, the installer and the MSI are signed when a certificate is given
# (scripts/windows-sign.sh names the variables).
#
# The tests include the end-to-end scenarios with the Windows program under Wine (windows_e2e.*,
# the harness's own list, E2E_JOBS at a time, about two minutes, beside the other tests, the
# packing and the installers' tests), whose harness and simulators come from the shared Linux
# release build (build/release, scripts/release-build.sh).
#
#   JOBS=n        parallel build jobs (default: the number of cores)
#   E2E_JOBS=n    end-to-end scenarios run side by side (default 9, all of them today: they
#                 mostly wait on their clocks, and nine side by side pass on two loaded cores)
#   SKIP_TESTS=1  build and pack only
#   WINE_E2E=0    the tests without the end-to-end scenarios (and without the Linux build)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="${JOBS:-$(nproc)}"
export E2E_JOBS="${E2E_JOBS:-9}"
OUT="$ROOT/build/windows"

seconds() { date +%s; }
t0=$(seconds)
TOOLCHAIN="$(JOBS="$JOBS" bash "$ROOT/scripts/windows-toolchain.sh" | tail -n 1)"
t1=$(seconds)
# One build folder per toolchain (the "windows" preset): CMake keeps the Qt it found first.
export MARVEX_WIN_TOOLCHAIN="$TOOLCHAIN" MARVEX_WIN_TOOLCHAIN_NAME="$(basename "$TOOLCHAIN")"
BUILD="$OUT/cmake-$MARVEX_WIN_TOOLCHAIN_NAME"

# The end-to-end scenarios run this build's program under Wine from the harness and the
# simulators of the shared Linux release build.
E2E=(-DMARVEX_E2E_HOST_BUILD=)
if [ "${SKIP_TESTS:-0}" != 1 ] && [ "${WINE_E2E:-1}" != 0 ]; then
  E2E=(-DMARVEX_E2E_HOST_BUILD="$(JOBS="$JOBS" bash "$ROOT/scripts/release-build.sh" | tail -n 1)")
fi

(cd "$ROOT" && cmake --preset windows "${E2E[@]}")
cmake --build "$BUILD" --parallel "$JOBS"
t2=$(seconds)

# Wine's own state stays inside the build folder; its chatter is off.
export WINEPREFIX="$OUT/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
WIN_TESTS="$ROOT/tests/windows"
# One new prefix a run; the prefixes of the tests, the scenarios' and the installers' are copies
# of it (tests/windows/fresh-prefix.sh).
export MARVEX_WINE_FRESH="$OUT/wineprefix-fresh"
E2E_TEMPLATE="$BUILD/wineprefix-e2e"
# A scenario ended at its time limit leaves its copy of the prepared prefix and its Wine server.
left_behind() {
  local run
  for run in "$E2E_TEMPLATE".run-*; do
    [ -d "$run" ] || continue
    WINEPREFIX="$run" wineserver -k 2>/dev/null || true
    rm -rf "$run"
  done
}
e2e=
# finish_e2e: waits for the scenarios, shows what they printed; fails when one failed.
finish_e2e() {
  [ -n "$e2e" ] || return 0
  local status=0
  wait "$e2e" || status=$?
  e2e=
  cat "$OUT/e2e-tests.log"
  left_behind
  echo "end-to-end scenarios under Wine: $(( $(seconds) - t_e2e )) s, beside the rest"
  [ "$status" = 0 ] || echo "the end-to-end scenarios under Wine failed" >&2
  return "$status"
}
trap '[ -z "$e2e" ] || kill -- -"$e2e" 2>/dev/null || true' EXIT
if [ "${SKIP_TESTS:-0}" != 1 ]; then
  xvfb-run -a -s "-screen 0 1280x800x24" bash "$WIN_TESTS/fresh-prefix.sh" "$MARVEX_WINE_FRESH"
  bash "$WIN_TESTS/fresh-prefix.sh" "$WINEPREFIX" "$MARVEX_WINE_FRESH"
  if [ "${WINE_E2E:-1}" != 0 ]; then
    bash "$WIN_TESTS/fresh-prefix.sh" "$E2E_TEMPLATE" "$MARVEX_WINE_FRESH"
    left_behind
    # The scenarios mostly wait on their clocks, each with a display, a Wine server and a prefix
    # of its own: they run beside the rest of the tests, the packing and the installers' tests,
    # in a process group of their own that an early end of this script ends as well.
    t_e2e=$(seconds)
    setsid bash -c 'cd "$1" && exec ctest -j"$2" --output-on-failure -L e2e' e2e "$BUILD" "$E2E_JOBS" \
      >"$OUT/e2e-tests.log" 2>&1 &
    e2e=$!
  fi
  # The window tests need a display: Wine draws on X, here a virtual one.
  if ! (cd "$BUILD" &&
        xvfb-run -a -s "-screen 0 1280x800x24" bash -c \
          'ctest -j2 --output-on-failure -LE e2e; status=$?; wineserver -k; exit $status'); then
    finish_e2e || true
    exit 1
  fi
fi
t3=$(seconds)

VERSION="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")"
PUBLISHER="$(sed -n 's/^MARVEX_PUBLISHER:STRING=//p' "$BUILD/CMakeCache.txt")"
COPYRIGHT="$(sed -n 's/^MARVEX_COPYRIGHT:STRING=//p' "$BUILD/CMakeCache.txt")"
PACK="$OUT/pack"
ZIP="$OUT/marvex-monitor-$VERSION-win64.zip"
SETUP="$OUT/marvex-monitor-$VERSION-win64-setup.exe"
MSI="$OUT/marvex-monitor-$VERSION-win64.msi"
SOURCE="$OUT/marvex-monitor-$VERSION-source.zip"
rm -rf "$PACK" "$ZIP" "$SETUP" "$MSI" "$SOURCE"
mkdir -p "$PACK/licenses"
"$(command -v x86_64-w64-mingw32-strip)" -o "$PACK/marvex-monitor.exe" "$BUILD/app/marvex-monitor.exe"
# Signed before it is packed, so that the zip, the installer and the MSI carry the signed file.
bash "$ROOT/scripts/windows-sign.sh" "$PACK/marvex-monitor.exe"
# Notepad shows UTF-8 with the byte-order mark and CR LF line ends as they are meant.
for_notepad() { { printf '\xEF\xBB\xBF'; sed 's/\r$//; s/$/\r/' "$1"; } > "$2"; }
for_notepad "$ROOT/resources/README-windows.txt" "$PACK/README.txt"
for text in "$ROOT"/resources/licenses/*.txt; do
  for_notepad "$text" "$PACK/licenses/$(basename "$text")"
done
(cd "$PACK" && zip -q -9 -r "$ZIP" marvex-monitor.exe README.txt licenses)
makensis -V2 -DVERSION="$VERSION" -DPUBLISHER="$PUBLISHER" -DCOPYRIGHT="$COPYRIGHT" -DPACK="$PACK" \
  -DICON="$BUILD/app/marvex-monitor.ico" -DOUTFILE="$SETUP" \
  "$ROOT/resources/marvex-monitor-setup.nsi"
bash "$ROOT/scripts/windows-msi.sh" "$PACK" "$BUILD/app/marvex-monitor.ico" "$VERSION" "$PUBLISHER" "$MSI"
bash "$ROOT/scripts/windows-sign.sh" "$SETUP" "$MSI"
# The program's source with its build scripts, which the LGPL's relinking asks to be at hand
# (the note in licenses/README.txt): what is committed, as the build took it.
if git -C "$ROOT" rev-parse --git-dir >/dev/null 2>&1; then
  git -C "$ROOT" archive --format=zip --prefix="marvex-monitor-$VERSION/" -o "$SOURCE" HEAD
fi
t4=$(seconds)

if [ "${SKIP_TESTS:-0}" != 1 ]; then
  # An upgrade needs a newer installer: the same program under the next version.
  NEWER_VERSION="${VERSION%.*}.$(( ${VERSION##*.} + 1 ))"
  makensis -V1 -DVERSION="$NEWER_VERSION" -DPUBLISHER="$PUBLISHER" -DCOPYRIGHT="$COPYRIGHT" \
    -DPACK="$PACK" -DICON="$BUILD/app/marvex-monitor.ico" -DOUTFILE="$OUT/newer-setup.exe" \
    "$ROOT/resources/marvex-monitor-setup.nsi"
  xvfb-run -a -s "-screen 0 1280x800x24" bash "$ROOT/tests/windows/installer-under-wine.sh" \
    "$SETUP" "$VERSION" "$OUT/newer-setup.exe" "$NEWER_VERSION" "$OUT/installer-test" \
    "$BUILD/tests/windows/hold-program.exe"
  bash "$ROOT/scripts/windows-msi.sh" "$PACK" "$BUILD/app/marvex-monitor.ico" "$NEWER_VERSION" \
    "$PUBLISHER" "$OUT/newer.msi"
  bash "$ROOT/tests/windows/msi-under-wine.sh" "$MSI" "$VERSION" "$OUT/newer.msi" "$NEWER_VERSION" \
    "$OUT/msi-test"
  bash "$ROOT/tests/windows/packages.sh" "$OUT" "$VERSION"
  bash "$ROOT/tests/windows/signing.sh" "$OUT" "$OUT/signing-test"
fi
t5=$(seconds)
finish_e2e
t6=$(seconds)

echo "zip: $ZIP ($(stat -c %s "$ZIP") bytes; exe $(stat -c %s "$PACK/marvex-monitor.exe") bytes)"
echo "installer: $SETUP ($(stat -c %s "$SETUP") bytes)"
echo "MSI: $MSI ($(stat -c %s "$MSI") bytes)"
echo "time: toolchain $((t1 - t0)) s, build $((t2 - t1)) s, tests under Wine $((t3 - t2)) s," \
  "packing $((t4 - t3)) s, installers and packages tested $((t5 - t4)) s, the end-to-end" \
  "scenarios' wait after them $((t6 - t5)) s"
