#!/usr/bin/env bash
# Builds what the Windows build links, for x86_64-w64-mingw32, from Debian's own source packages:
# static OpenSSL 3, static ICU (Qt's named code pages: windows-1251, koi8-r ...), static Qt 6
# (Core, Gui, Widgets, Test), GoogleTest and libpsl with Debian's public suffix list built in. The result goes into one cache folder named after
# the versions and is reused when it is complete. Prints that folder on the last line.
#
#   JOBS=n   parallel build jobs (default: the number of cores)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="${JOBS:-$(nproc)}"

# Pinned to bookworm main: the security suite's openssl source once lacked files the build needs.
SUITE=bookworm
QT_DEB="${QT_DEB:-6.4.2+dfsg-10}"
OPENSSL_DEB="${OPENSSL_DEB:-3.0.20-1~deb12u2}"
ICU_DEB="${ICU_DEB:-72.1-3+deb12u1}"
PSL_DEB="${PSL_DEB:-0.21.2-1}"
upstream() { local v="${1%-*}"; echo "${v%+dfsg}"; }
GTEST_VERSION="$(dpkg-query -W -f='${Version}' libgtest-dev 2>/dev/null | sed 's/-.*//')"

CACHE="${MARVEX_CACHE:-$HOME/.cache/marvex-monitor}"
BASE_NAME="toolchain-qt$(upstream "$QT_DEB")-openssl$(upstream "$OPENSSL_DEB")-icu$(upstream "$ICU_DEB")-gtest${GTEST_VERSION:-none}"
NAME="$BASE_NAME-psl$(upstream "$PSL_DEB")"
TRIPLE=x86_64-w64-mingw32

# libpsl came later than the rest, and its version later into the name. A folder of the older
# name is the same toolchain when the libpsl it holds is the pinned one, or when it holds none
# yet (it gets it added); it is used where it is, since its CMake files name its own path.
# Only a different libpsl makes a new folder.
legacy="$CACHE/$BASE_NAME"
if [ ! -d "$CACHE/$NAME" ] && [ -f "$legacy/.complete" ]; then
  if grep -qx "Version: $(upstream "$PSL_DEB")" "$legacy/lib/pkgconfig/libpsl.pc" 2>/dev/null ||
     [ ! -f "$CACHE/work-$BASE_NAME/.libpsl.done" ]; then
    NAME="$BASE_NAME"
  fi
fi
PREFIX="$CACHE/$NAME"
WORK="$CACHE/work-$NAME"

if [ "$(id -u)" -eq 0 ]; then SUDO=(); else SUDO=(sudo); fi
export DEBIAN_FRONTEND=noninteractive

install_packages() {
  local wanted=(g++-mingw-w64-x86-64-posix mingw-w64-tools ninja-build cmake dpkg-dev
                wine wine64 xvfb xauth imagemagick zip nsis libgtest-dev libgmock-dev
                qt6-base-dev qt6-base-dev-tools libboost-dev python3 publicsuffix wixl msitools osslsigncode)
  local missing=()
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  "${SUDO[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q
  "${SUDO[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
}

# Also with a complete cache: what scripts/windows.sh runs besides it (wine, makensis) may have
# come later than the cache.
install_packages

# libpsl came later than the rest: a folder complete without it gets it added, nothing rebuilt.
if [ -f "$PREFIX/.complete" ] && [ -f "$WORK/.libpsl.done" ]; then
  echo "$PREFIX"
  exit 0
fi

# A deb-src entry beside the existing Debian one, for the same archive and suites.
enable_sources() {
  if apt-cache showsrc qt6-base 2>/dev/null | grep -q "^Version: $QT_DEB\$"; then return; fi
  "${SUDO[@]}" tee /etc/apt/sources.list.d/debian-src.sources >/dev/null <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  "${SUDO[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q
}

# Unpacks a pinned source package (with Debian's patches) into $WORK once; prints its folder.
fetch_source() {
  local pkg="$1" version="$2" dir
  dir="$WORK/src/$pkg-${version%-*}"
  if [ ! -d "$dir" ]; then
    mkdir -p "$WORK/src"
    (cd "$WORK/src" && apt-get source -q "$pkg=$version" >&2)
  fi
  echo "$dir"
}

stage_done() { [ -f "$WORK/.$1.done" ]; }
mark_done() { touch "$WORK/.$1.done"; }

# The folder OpenSSL reads its configuration from at start-up. Left to follow --prefix it would be
# this machine's cache path, which Windows reads relative to the current drive (\root\.cache...):
# a folder any user may create, and a configuration in it could load code into the program.
# The folder of the official Windows builds can only be made by an administrator.
WINDOWS_OPENSSLDIR="C:/Program Files/Common Files/SSL"

build_openssl() {
  stage_done openssl && return
  local src; src="$(fetch_source openssl "$OPENSSL_DEB")"
  rm -rf "$WORK/openssl" && cp -a "$src" "$WORK/openssl"
  (cd "$WORK/openssl" &&
   ./Configure mingw64 --cross-compile-prefix=$TRIPLE- --prefix="$PREFIX" --libdir=lib \
     --openssldir="$WINDOWS_OPENSSLDIR" no-shared no-tests no-module &&
   make -j"$JOBS" build_libs && make install_dev)
  mark_done openssl
}

# ICU's cross build needs its own tools built for this machine first.
build_icu_host() {
  stage_done icu-host && return
  local src; src="$(fetch_source icu "$ICU_DEB")"
  rm -rf "$WORK/icu-host" && mkdir -p "$WORK/icu-host"
  (cd "$WORK/icu-host" &&
   "$src/source/configure" --disable-tests --disable-samples --disable-extras \
     --disable-icuio --disable-layoutex &&
   make -j"$JOBS")
  mark_done icu-host
}

# Debian's ICU source carries its data prebuilt (icudt72l.dat, 31 MB). The program needs the
# converters and their aliases, not the locale, collation, break and zone-name trees: those are
# left out of the copy that goes into the executable.
trim_icu_data() {
  local dat="$1" out="$2" list="$WORK/icu-data-items.txt" drop="$WORK/icu-data-drop.txt"
  local icupkg=(env LD_LIBRARY_PATH="$WORK/icu-host/lib" "$WORK/icu-host/bin/icupkg")
  "${icupkg[@]}" -l "$dat" > "$list"
  grep -E '^(coll|brkitr|translit|rbnf|curr|lang|region|zone|unit)/' "$list" > "$drop"
  "${icupkg[@]}" -r "$drop" "$dat" "$out"
}

build_icu() {
  stage_done icu && return
  local src; src="$(fetch_source icu "$ICU_DEB")"
  # The full data is kept aside (icupkg wants the package's own file name), the trimmed copy
  # takes its place in the source.
  local dat; dat="$(cd "$src/source/data/in" && ls icudt*l.dat)"
  mkdir -p "$WORK/icu-data-full"
  [ -f "$WORK/icu-data-full/$dat" ] || cp "$src/source/data/in/$dat" "$WORK/icu-data-full/$dat"
  trim_icu_data "$WORK/icu-data-full/$dat" "$src/source/data/in/$dat"
  rm -rf "$WORK/icu-win" && mkdir -p "$WORK/icu-win"
  (cd "$WORK/icu-win" &&
   CC=$TRIPLE-gcc-posix CXX=$TRIPLE-g++-posix \
   CFLAGS="-O2 -DU_STATIC_IMPLEMENTATION" CXXFLAGS="-O2 -std=c++17 -DU_STATIC_IMPLEMENTATION" \
   "$src/source/configure" --host=$TRIPLE --with-cross-build="$WORK/icu-host" \
     --prefix="$PREFIX" --enable-static --disable-shared --with-data-packaging=static \
     --disable-tests --disable-samples --disable-extras --disable-icuio --disable-layoutex \
     --disable-tools &&
   make -j"$JOBS" && make install)
  # The install step puts the stub data library in place of the real one, which the MinGW
  # rules name without the "lib".
  cp "$WORK/icu-win/lib/sicudt.a" "$PREFIX/lib/libsicudt.a"
  mark_done icu
}

build_qt() {
  stage_done qt && return
  local src; src="$(fetch_source qt6-base "$QT_DEB")"
  rm -rf "$WORK/qt-build"
  # Debian's source has no tablet (wintab) headers; OpenGL and Direct2D are left out, the
  # widgets draw with the raster engine. QtNetwork is not used by the program.
  cmake -G Ninja -S "$src" -B "$WORK/qt-build" \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
    -DMARVEX_WIN_TOOLCHAIN="$PREFIX" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DBUILD_SHARED_LIBS=OFF -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    -DFEATURE_tabletevent=OFF -DINPUT_opengl=no -DFEATURE_opengl_dynamic=OFF \
    -DFEATURE_directwrite3=OFF \
    -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF -DFEATURE_dbus=OFF \
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_testlib=ON -DFEATURE_icu=ON \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_system_freetype=OFF -DFEATURE_system_libpng=OFF -DFEATURE_system_jpeg=OFF \
    -DFEATURE_system_doubleconversion=OFF
  cmake --build "$WORK/qt-build" --parallel "$JOBS"
  cmake --install "$WORK/qt-build"
  mark_done qt
}

build_gtest() {
  stage_done gtest && return
  rm -rf "$WORK/gtest-build"
  cmake -G Ninja -S /usr/src/googletest -B "$WORK/gtest-build" \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_SHARED_LIBS=OFF
  cmake --build "$WORK/gtest-build" --parallel "$JOBS"
  cmake --install "$WORK/gtest-build"
  mark_done gtest
}

# The cookie store's public suffix list. libpsl is two C files; the list of the publicsuffix
# package is compiled into it, as Debian's own build does, so the .exe reads no list file.
build_libpsl() {
  stage_done libpsl && return
  local src version out="$WORK/libpsl" major minor patch
  src="$(fetch_source libpsl "$PSL_DEB")"
  version="$(upstream "$PSL_DEB")"
  rm -rf "$out" && mkdir -p "$out" "$PREFIX/include" "$PREFIX/lib/pkgconfig"
  python3 "$src/src/psl-make-dafsa" --output-format=cxx+ \
    /usr/share/publicsuffix/public_suffix_list.dat "$out/suffixes_dafsa.h"
  IFS=. read -r major minor patch <<<"$version"
  sed -e "s/@LIBPSL_VERSION@/$version/" -e "s/@LIBPSL_VERSION_MAJOR@/$major/" \
      -e "s/@LIBPSL_VERSION_MINOR@/$minor/" -e "s/@LIBPSL_VERSION_PATCH@/$patch/" \
      -e "s/@LIBPSL_VERSION_NUMBER@/$(printf '0x%02x%02x%02x' "$major" "$minor" "$patch")/" \
      "$src/include/libpsl.h.in" > "$PREFIX/include/libpsl.h"
  $TRIPLE-gcc-posix -O2 -DENABLE_BUILTIN -DPSL_STATIC -DBUILDING_PSL -DPACKAGE_VERSION="\"$version\"" \
    -I"$out" -I"$PREFIX/include" \
    -c "$src/src/psl.c" -o "$out/psl.o"
  $TRIPLE-gcc-posix -O2 -c "$src/src/lookup_string_in_fixed_set.c" -o "$out/lookup.o"
  rm -f "$PREFIX/lib/libpsl.a"
  $TRIPLE-gcc-ar-posix rcs "$PREFIX/lib/libpsl.a" "$out/psl.o" "$out/lookup.o"
  cat > "$PREFIX/lib/pkgconfig/libpsl.pc" <<EOF
prefix=$PREFIX
includedir=\${prefix}/include
libdir=\${prefix}/lib

Name: libpsl
Description: Public Suffix List C library (static, list built in)
Version: $version
Cflags: -I\${includedir} -DPSL_STATIC
Libs: -L\${libdir} -lpsl
Libs.private: -lws2_32
EOF
  mark_done libpsl
}

# Beast and Asio are header-only: the host's Boost headers serve the Windows build as they are.
link_boost() {
  mkdir -p "$PREFIX/include"
  ln -sfn /usr/include/boost "$PREFIX/include/boost"
}

enable_sources
mkdir -p "$WORK" "$PREFIX"
link_boost
build_openssl
build_gtest
build_icu_host
build_icu
build_qt
build_libpsl
touch "$PREFIX/.complete"
echo "$PREFIX"
