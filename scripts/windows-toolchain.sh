#!/usr/bin/env bash
# Builds what the Windows build links, for x86_64-w64-mingw32, from Debian's own source packages:
# static OpenSSL 3, static ICU (its converters only: any charset a server or the system names),
# static Qt 6 (Core, Gui, Widgets, Test), GoogleTest and libpsl with Debian's public suffix list
# built in. Prints the toolchain folder on the last line.
#
# The sources are the versions bookworm and bookworm-updates offer now. The folder is named after
# them and after a hash of this script's build steps and flags, so a new Debian revision or a
# changed flag builds a new folder and a complete folder is reused as it is. toolchain.txt in
# the folder records what went into it. Each stage's output goes to a log in the work folder;
# a stage that fails names its package, its version and that log.
#
#   JOBS=n          parallel build jobs (default: the number of cores)
#   MARVEX_CACHE    the folder the toolchain goes into (default: ~/.cache/marvex-monitor)
#   QT_DEB=v, OPENSSL_DEB=v, ICU_DEB=v, PSL_DEB=v
#                   a Debian version to build instead of the newest one offered; one that apt
#                   does not offer is replaced by the newest, with a line saying so
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="${JOBS:-$(nproc)}"
CACHE="${MARVEX_CACHE:-$HOME/.cache/marvex-monitor}"
TRIPLE=x86_64-w64-mingw32

if [ "$(id -u)" -eq 0 ]; then SUDO=(); else SUDO=(sudo); fi
export DEBIAN_FRONTEND=noninteractive

say() { echo "toolchain: $*" >&2; }
die() { say "$*"; exit 1; }

# Also with a complete cache: what scripts/windows.sh runs besides it (wine, makensis) may have
# come later than the cache.
bash "$ROOT/scripts/setup.sh" windows >&2

# A deb-src entry beside the existing Debian one, for the same archive and suites.
enable_sources() {
  if [ -n "$(apt-cache showsrc qt6-base 2>/dev/null)" ]; then return; fi
  "${SUDO[@]}" tee /etc/apt/sources.list.d/debian-src.sources >/dev/null <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  "${SUDO[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q >&2
}

# The newest version of a source package that apt offers, or the one asked for if it is offered.
source_version() {
  local pkg="$1" wanted="$2" offered newest="" v
  offered="$(apt-cache showsrc "$pkg" 2>/dev/null | sed -n 's/^Version: //p' | sort -u)"
  [ -n "$offered" ] || die "apt offers no source of $pkg (deb-src for bookworm missing?)"
  for v in $offered; do
    if [ -z "$newest" ] || dpkg --compare-versions "$v" gt "$newest"; then newest="$v"; fi
  done
  if [ -n "$wanted" ] && [ "$wanted" != "$newest" ]; then
    if grep -qxF -- "$wanted" <<<"$offered"; then
      newest="$wanted"
    else
      say "$pkg $wanted is not offered by apt; building $newest, the newest it offers" \
          "(offered: $(echo $offered))"
    fi
  fi
  echo "$newest"
}

# "3.0.20-1~deb12u2" -> "3.0.20", "6.4.2+dfsg-10" -> "6.4.2+dfsg": the version in the name of
# the unpacked source folder.
source_folder_version() { local v="${1#*:}"; echo "${v%-*}"; }

enable_sources
QT_VERSION="$(source_version qt6-base "${QT_DEB:-}")"
OPENSSL_VERSION="$(source_version openssl "${OPENSSL_DEB:-}")"
ICU_VERSION="$(source_version icu "${ICU_DEB:-}")"
PSL_VERSION="$(source_version libpsl "${PSL_DEB:-}")"
# Built from the files of the installed packages, so their versions count as well.
GTEST_VERSION="$(dpkg-query -W -f='${Version}' libgtest-dev)"
SUFFIX_LIST_VERSION="$(dpkg-query -W -f='${Version}' publicsuffix)"
COMPILER_VERSION="$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)"

# The folder OpenSSL reads its configuration and default certificates from, and the folders of
# its engines and modules. Left to follow --prefix they would name this machine's cache path,
# which Windows reads relative to the current drive (\root\.cache...): a folder any user may
# create, and a configuration there can load code into the program. The folder of the
# official Windows builds can only be made by an administrator. OpenSSL's Configure prefixes
# an --openssldir that is not absolute on the build machine, so they are set in the Makefile.
WINDOWS_OPENSSLDIR="C:/Program Files/Common Files/SSL"

# Debian's source has no tablet (wintab) headers; OpenGL and Direct2D are left out, the widgets
# draw with the raster engine. QtNetwork is not used by the program, nor are the features
# below it that only cost build time: the widgets the program never makes (file, colour and
# font dialogs, wizards, calendars, item widgets, docks, splitters, completers, undo) among
# them. The input dialog, the tree and table views and the tab widget stay: the Windows style's
# plugin uses them. So does the style sheet engine: the connection dialog sets a style sheet. Qt is relocatable: a static Qt otherwise compiles in its build prefix, and
# reads plugins and qtlogging.ini from there (a path on the current drive that any user may
# create); relocatable, it looks beside the .exe.
QT_FEATURES=(
  -DFEATURE_relocatable=ON
  -DFEATURE_tabletevent=OFF -DINPUT_opengl=no -DFEATURE_opengl_dynamic=OFF
  -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF -DFEATURE_vulkan=OFF
  -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF -DFEATURE_dbus=OFF
  -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_testlib=ON -DFEATURE_icu=ON
  -DFEATURE_pdf=OFF -DFEATURE_textodfwriter=OFF
  -DFEATURE_textmarkdownreader=OFF -DFEATURE_textmarkdownwriter=OFF
  -DFEATURE_graphicsview=OFF -DFEATURE_mdiarea=OFF
  -DFEATURE_filedialog=OFF -DFEATURE_colordialog=OFF -DFEATURE_fontdialog=OFF
  -DFEATURE_progressdialog=OFF -DFEATURE_errormessage=OFF
  -DFEATURE_wizard=OFF -DFEATURE_calendarwidget=OFF -DFEATURE_datetimeedit=OFF
  -DFEATURE_fontcombobox=OFF -DFEATURE_keysequenceedit=OFF -DFEATURE_commandlinkbutton=OFF
  -DFEATURE_textbrowser=OFF -DFEATURE_splashscreen=OFF -DFEATURE_lcdnumber=OFF -DFEATURE_dial=OFF
  -DFEATURE_dockwidget=OFF -DFEATURE_toolbox=OFF -DFEATURE_splitter=OFF -DFEATURE_columnview=OFF
  -DFEATURE_treewidget=OFF -DFEATURE_tablewidget=OFF -DFEATURE_listwidget=OFF
  -DFEATURE_datawidgetmapper=OFF -DFEATURE_completer=OFF -DFEATURE_fscompleter=OFF
  -DFEATURE_filesystemmodel=OFF -DFEATURE_sortfilterproxymodel=OFF
  -DFEATURE_undocommand=OFF -DFEATURE_undostack=OFF -DFEATURE_undogroup=OFF -DFEATURE_undoview=OFF
  -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_movie=OFF
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_system_freetype=OFF -DFEATURE_system_libpng=OFF -DFEATURE_system_jpeg=OFF
  -DFEATURE_system_doubleconversion=OFF
)

# What the program's TLS client and its password store do not use: ciphers and digests no
# TLS 1.2 or 1.3 suite offers, DTLS, SSL 3, compression, engines (the Windows build loads no
# code beside the .exe), and the CMS, time-stamp and SRP protocols.
OPENSSL_DROP=(
  no-aria no-bf no-camellia no-cast no-des no-dsa no-idea no-md4 no-mdc2 no-rc2 no-rc4 no-rc5
  no-rmd160 no-seed no-sm2 no-sm3 no-sm4 no-whirlpool no-gost no-srp no-dtls no-sctp no-ssl3
  no-comp no-engine no-cms no-ts
)

# ICU's data trees the program does not use: it needs the converters and their aliases, not
# the locale, collation, break and zone-name trees.
ICU_DATA_DROP='^(coll|brkitr|translit|rbnf|curr|lang|region|zone|unit)/'

stage_done() { [ -f "$WORK/.$1.done" ]; }
mark_done() { touch "$WORK/.$1.done"; }

# Unpacks a source package (with Debian's patches) into $WORK once; prints its folder.
fetch_source() {
  local pkg="$1" version="$2" dir
  dir="$WORK/src/$pkg-$(source_folder_version "$version")"
  if [ ! -d "$dir" ]; then
    mkdir -p "$WORK/src"
    (cd "$WORK/src" && apt-get source -q "$pkg=$version" >&2)
  fi
  echo "$dir"
}

# A build-machine path compiled into a library would be read on Windows relative to the
# current drive.
check_no_build_path() {
  local lib
  for lib in "$@"; do
    if strings "$lib" | grep -F -e "$CACHE" -e "$ROOT" >&2; then
      echo "$lib holds the build path above" >&2
      return 1
    fi
  done
}

build_openssl() {
  local src; src="$(fetch_source openssl "$OPENSSL_VERSION")"
  rm -rf "$WORK/openssl" && cp -a "$src" "$WORK/openssl"
  cd "$WORK/openssl"
  ./Configure mingw64 --cross-compile-prefix=$TRIPLE- --prefix="$PREFIX" --libdir=lib \
    no-shared no-tests no-module "${OPENSSL_DROP[@]}"
  sed -i -e "s|^OPENSSLDIR=.*|OPENSSLDIR=$WINDOWS_OPENSSLDIR|" \
         -e "s|^ENGINESDIR=.*|ENGINESDIR=$WINDOWS_OPENSSLDIR/engines-3|" \
         -e "s|^MODULESDIR=.*|MODULESDIR=$WINDOWS_OPENSSLDIR/ossl-modules|" Makefile
  make -j"$JOBS" build_libs
  make install_dev
  check_no_build_path "$PREFIX/lib/libcrypto.a" "$PREFIX/lib/libssl.a"
}

build_gtest() {
  rm -rf "$WORK/gtest-build"
  cmake -G Ninja -S /usr/src/googletest -B "$WORK/gtest-build" \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_SHARED_LIBS=OFF
  cmake --build "$WORK/gtest-build" --parallel "$JOBS"
  cmake --install "$WORK/gtest-build"
}

# ICU's cross build runs ICU's own tools on this machine, from a folder laid out as a build of
# ICU for it (its configuration and bin/). Debian's icu-devtools of the same version are those
# tools; only when the installed ones are of another version are they built from the source.
build_icu_host() {
  local src; src="$(fetch_source icu "$ICU_VERSION")"
  rm -rf "$WORK/icu-host" && mkdir -p "$WORK/icu-host/bin" "$WORK/icu-host/lib"
  cd "$WORK/icu-host"
  "$src/source/configure" --disable-tests --disable-samples --disable-extras \
    --disable-icuio --disable-layoutex
  local tools; tools="$(dpkg-query -W -f='${Version}' icu-devtools 2>/dev/null || true)"
  if [ "$tools" = "$ICU_VERSION" ]; then
    make config/icucross.mk config/icucross.inc
    dpkg-query -L icu-devtools | grep -E '/s?bin/.' | xargs ln -sf -t bin
  else
    echo "icu-devtools ${tools:-(none)} is not icu $ICU_VERSION: building the tools"
    make -j"$JOBS"
  fi
}

# Debian's ICU source carries its data prebuilt (icudt72l.dat, 31 MB): the copy that goes into
# the executable leaves out the trees of ICU_DATA_DROP.
trim_icu_data() {
  local dat="$1" out="$2" list="$WORK/icu-data-items.txt" drop="$WORK/icu-data-drop.txt"
  local icupkg=(env LD_LIBRARY_PATH="$WORK/icu-host/lib" "$WORK/icu-host/bin/icupkg")
  "${icupkg[@]}" -l "$dat" > "$list"
  grep -E "$ICU_DATA_DROP" "$list" > "$drop"
  "${icupkg[@]}" -r "$drop" "$dat" "$out"
}

build_icu() {
  local src; src="$(fetch_source icu "$ICU_VERSION")"
  # The full data is kept aside (icupkg wants the package's own file name), the trimmed copy
  # takes its place in the source.
  local dat; dat="$(cd "$src/source/data/in" && ls icudt*l.dat)"
  mkdir -p "$WORK/icu-data-full"
  [ -f "$WORK/icu-data-full/$dat" ] || cp "$src/source/data/in/$dat" "$WORK/icu-data-full/$dat"
  trim_icu_data "$WORK/icu-data-full/$dat" "$src/source/data/in/$dat"
  rm -rf "$WORK/icu-win" && mkdir -p "$WORK/icu-win"
  cd "$WORK/icu-win"
  CC=$TRIPLE-gcc-posix CXX=$TRIPLE-g++-posix \
  CFLAGS="-O2 -DU_STATIC_IMPLEMENTATION" CXXFLAGS="-O2 -std=c++17 -DU_STATIC_IMPLEMENTATION" \
  "$src/source/configure" --host=$TRIPLE --with-cross-build="$WORK/icu-host" \
    --prefix="$PREFIX" --enable-static --disable-shared --with-data-packaging=static \
    --disable-tests --disable-samples --disable-extras --disable-icuio --disable-layoutex \
    --disable-tools
  make -j"$JOBS"
  make install
  # The install step puts the stub data library in place of the real one, which the MinGW
  # rules name without the "lib".
  cp "$WORK/icu-win/lib/sicudt.a" "$PREFIX/lib/libsicudt.a"
}

build_qt() {
  local src; src="$(fetch_source qt6-base "$QT_VERSION")"
  rm -rf "$WORK/qt-build"
  # Qt's messages name their source files; the path is given relative to the source folder.
  local flags="-DU_STATIC_IMPLEMENTATION -fmacro-prefix-map=$src/=qtbase/"
  cmake -G Ninja -S "$src" -B "$WORK/qt-build" \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
    -DMARVEX_WIN_TOOLCHAIN="$PREFIX" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DBUILD_SHARED_LIBS=OFF -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    "${QT_FEATURES[@]}"
  cmake --build "$WORK/qt-build" --parallel "$JOBS"
  cmake --install "$WORK/qt-build"
  check_no_build_path "$PREFIX"/lib/libQt6*.a "$PREFIX"/plugins/*/*.a
}

# The cookie store's public suffix list. libpsl is two C files; the list of the publicsuffix
# package is compiled into it, as Debian's own build does, so the .exe reads no list file.
build_libpsl() {
  local src version out="$WORK/libpsl" major minor patch
  src="$(fetch_source libpsl "$PSL_VERSION")"
  version="$(source_folder_version "$PSL_VERSION")"
  rm -rf "$out" && mkdir -p "$out" "$PREFIX/include" "$PREFIX/lib/pkgconfig"
  python3 "$src/src/psl-make-dafsa" --output-format=cxx+ \
    /usr/share/publicsuffix/public_suffix_list.dat "$out/suffixes_dafsa.h"
  # The list's path on this machine would be looked up on Windows relative to the current drive
  # by psl_latest(), and a newer list planted there taken over the built-in one.
  sed -i 's|^static const char _psl_filename\[\] = .*|static const char _psl_filename[] = "";|' \
    "$out/suffixes_dafsa.h"
  grep -qx 'static const char _psl_filename\[\] = "";' "$out/suffixes_dafsa.h"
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
  check_no_build_path "$PREFIX/lib/libpsl.a"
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
}

# Beast and Asio are header-only: the host's Boost headers serve the Windows build as they are.
link_boost() {
  mkdir -p "$PREFIX/include"
  ln -sfn /usr/include/boost "$PREFIX/include/boost"
}

# What decides the build besides the versions: the build steps and flags above (bash prints
# the functions without their comments, so only a real change counts) and the CMake toolchain
# file the CMake builds use.
build_arguments() {
  declare -f fetch_source check_no_build_path build_openssl build_gtest build_icu_host \
    trim_icu_data build_icu build_qt build_libpsl link_boost
  declare -p WINDOWS_OPENSSLDIR OPENSSL_DROP QT_FEATURES ICU_DATA_DROP TRIPLE
  cat "$ROOT/cmake/mingw-w64-x86_64.cmake"
}
BUILD_HASH="$(build_arguments | sha256sum | cut -c1-12)"

NAME="toolchain-qt$QT_VERSION-openssl$OPENSSL_VERSION-icu$ICU_VERSION-psl$PSL_VERSION"
NAME+="-gtest$GTEST_VERSION-$BUILD_HASH"
PREFIX="$CACHE/$NAME"
WORK="$CACHE/work-$NAME"
RECORD="$PREFIX/toolchain.txt"

if [ -f "$PREFIX/.complete" ]; then
  say "reusing $PREFIX"
  echo "$PREFIX"
  exit 0
fi

# Runs a build step with its output in a log of its own, timed; a failure names the package and
# version. The step runs as a job of its own so that set -e holds inside it.
# The CPU time (user and system, in seconds) of the finished children, from the output of
# bash's times (which must run in this shell, not in a command substitution).
cpu_seconds() {
  tail -n 1 "$1" | awk '{ t = 0; for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] }
                         printf "%d", t }'
}

stage() {
  local name="$1" package="$2" version="$3" log="$WORK/$1.log" start line
  if stage_done "$name"; then return; fi
  start=$(date +%s)
  times > "$WORK/.cpu-before"
  say "$name: $package $version (log: $log)"
  ( "build_$name" ) >"$log" 2>&1 &
  if ! wait $!; then
    tail -n 40 "$log" >&2
    die "stage $name failed: $package $version; the whole log is $log"
  fi
  mark_done "$name"
  times > "$WORK/.cpu-after"
  line="$name ($package $version): $(( $(date +%s) - start )) s,"
  line+=" CPU $(( $(cpu_seconds "$WORK/.cpu-after") - $(cpu_seconds "$WORK/.cpu-before") )) s"
  echo "$line" >> "$WORK/stage-times.txt"
  say "$line"
}

mkdir -p "$WORK" "$PREFIX"
link_boost
cat > "$RECORD" <<EOF
# What this toolchain was built from (scripts/windows-toolchain.sh).
qt6-base $QT_VERSION
openssl $OPENSSL_VERSION
icu $ICU_VERSION
libpsl $PSL_VERSION
googletest (libgtest-dev) $GTEST_VERSION
publicsuffix $SUFFIX_LIST_VERSION
g++-mingw-w64-x86-64-posix $COMPILER_VERSION
build arguments hash $BUILD_HASH
EOF
stage openssl openssl "$OPENSSL_VERSION"
stage gtest libgtest-dev "$GTEST_VERSION"
stage icu_host icu "$ICU_VERSION"
stage icu icu "$ICU_VERSION"
stage qt qt6-base "$QT_VERSION"
stage libpsl libpsl "$PSL_VERSION"
cp "$WORK/stage-times.txt" "$PREFIX/stage-times.txt"
touch "$PREFIX/.complete"
say "built $PREFIX"
echo "$PREFIX"
