#!/bin/sh
# Redraws the program's icon files, resources/images/window-*.png, from the drawing that the
# window and the tray draw at run time (app/EnvelopeImages.cpp). The PNGs are kept in git for the
# installed icons, the .ico and the start-at-login entry; a test checks that they are that
# drawing. Usage: draw-images.sh [build folder], default build/dev.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/dev}
cmake --build "$build" --target marvex-draw-images
"$build/app/marvex-draw-images" "$here/resources/images"
