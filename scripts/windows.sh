#!/usr/bin/env bash
# The Windows build: the toolchain when it is missing (scripts/windows-toolchain.sh), the
# cross-build, its tests under Wine, build/windows/marvex-monitor-<version>-win64.zip holding
# the .exe and a short README, and the installer marvex-monitor-<version>-win64-setup.exe
# (resources/marvex-monitor-setup.nsi) of the same .exe, tried under Wine
# (tests/windows/installer-under-wine.sh).
#
# The tests include the end-to-end scenarios with the Windows program under Wine (windows_e2e.*,
# the harness's own list, one after another, about four minutes), whose harness and simulators
# come from a Linux build made beside it (build/windows/host).
#
#   JOBS=n        parallel build jobs (default: the number of cores)
#   SKIP_TESTS=1  build and pack only
#   WINE_E2E=0    the tests without the end-to-end scenarios (and without the Linux build)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="${JOBS:-$(nproc)}"
OUT="$ROOT/build/windows"

seconds() { date +%s; }
t0=$(seconds)
TOOLCHAIN="$(JOBS="$JOBS" bash "$ROOT/scripts/windows-toolchain.sh" | tail -n 1)"
t1=$(seconds)
# One build folder per toolchain: CMake keeps the Qt it found first.
BUILD="$OUT/cmake-$(basename "$TOOLCHAIN")"

# The end-to-end scenarios run this build's program under Wine from the harness and the
# simulators of a Linux build.
HOST="$OUT/host"
E2E=(-DMARVEX_E2E_HOST_BUILD=)
if [ "${SKIP_TESTS:-0}" != 1 ] && [ "${WINE_E2E:-1}" != 0 ]; then
  cmake -S "$ROOT" -B "$HOST" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$HOST" --parallel "$JOBS" --target e2e_test marvex-sim telegram-sim
  E2E=(-DMARVEX_E2E_HOST_BUILD="$HOST")
fi

cmake -G Ninja -S "$ROOT" -B "$BUILD" "${E2E[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
  -DMARVEX_WIN_TOOLCHAIN="$TOOLCHAIN" \
  -DCMAKE_BUILD_TYPE=Release \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/bin/wine
cmake --build "$BUILD" --parallel "$JOBS"
t2=$(seconds)

# Wine's own state stays inside the build folder; its chatter is off.
export WINEPREFIX="$OUT/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The window tests need a display: Wine draws on X, here a virtual one.
if [ "${SKIP_TESTS:-0}" != 1 ]; then
  (cd "$BUILD" &&
   xvfb-run -a -s "-screen 0 1280x800x24" bash -c \
     'for prefix in "$WINEPREFIX" "$PWD/wineprefix-e2e"; do
        WINEPREFIX="$prefix" wineboot --init >/dev/null 2>&1
        WINEPREFIX="$prefix" wineserver -w
        echo disable > "$prefix/.update-timestamp"
      done
      ctest -j2 --output-on-failure -LE e2e; status=$?
      ctest --output-on-failure -L e2e || status=1
      wineserver -k; WINEPREFIX="$PWD/wineprefix-e2e" wineserver -k 2>/dev/null; exit $status')
fi
t3=$(seconds)

VERSION="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")"
PACK="$OUT/pack"
ZIP="$OUT/marvex-monitor-$VERSION-win64.zip"
SETUP="$OUT/marvex-monitor-$VERSION-win64-setup.exe"
rm -rf "$PACK" "$ZIP" "$SETUP"
mkdir -p "$PACK"
"$(command -v x86_64-w64-mingw32-strip)" -o "$PACK/marvex-monitor.exe" "$BUILD/app/marvex-monitor.exe"
# Notepad shows UTF-8 with the byte-order mark and CR LF line ends as they are meant.
{ printf '\xEF\xBB\xBF'; sed 's/$/\r/' "$ROOT/resources/README-windows.txt"; } > "$PACK/README.txt"
(cd "$PACK" && zip -q -9 "$ZIP" marvex-monitor.exe README.txt)
makensis -V2 -DVERSION="$VERSION" -DEXE="$PACK/marvex-monitor.exe" \
  -DICON="$BUILD/app/marvex-monitor.ico" -DOUTFILE="$SETUP" \
  "$ROOT/resources/marvex-monitor-setup.nsi"
t4=$(seconds)

if [ "${SKIP_TESTS:-0}" != 1 ]; then
  bash "$ROOT/tests/windows/installer-under-wine.sh" "$SETUP" "$VERSION" "$OUT/installer-test"
fi
t5=$(seconds)

echo "zip: $ZIP ($(stat -c %s "$ZIP") bytes; exe $(stat -c %s "$PACK/marvex-monitor.exe") bytes)"
echo "installer: $SETUP ($(stat -c %s "$SETUP") bytes)"
echo "time: toolchain $((t1 - t0)) s, build $((t2 - t1)) s, tests under Wine $((t3 - t2)) s," \
  "packing $((t4 - t3)) s, installer under Wine $((t5 - t4)) s"
