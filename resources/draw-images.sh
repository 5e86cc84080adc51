#!/bin/sh
# Redraws the tray images and the window icon (ImageMagick). The PNGs are kept in git, so a
# build never needs this; run it after changing a drawing.
set -eu
cd "$(dirname "$0")/images"

outline='#3d5374'
body='#8499b8'
light='#a7b8d0'
dark='#62799c'

# Closed envelope: body, the flap meeting in the middle, the two lower folds.
closed_mvg="
stroke $outline stroke-width 1
fill $body rectangle 0.5,3.5 15.5,12.5
fill none stroke $dark line 1,12 6,7.5 line 15,12 10,7.5
fill $light stroke $outline polygon 0.5,3.5 8,9 15.5,3.5
"

# Open envelope: the back with its flap up, a white letter rising out of it, the front pocket.
open_mvg="
stroke $outline stroke-width 1
fill $dark polygon 0.5,7.5 8,2.5 15.5,7.5 15.5,15.5 0.5,15.5
fill white stroke '#6c6c6c' rectangle 3.5,0.5 12.5,11.5
stroke '#9aa6b8' line 5,3 11,3 line 5,5 11,5 line 5,7 9,7
fill $light stroke $outline polygon 0.5,7.5 8,12 15.5,7.5 15.5,15.5 0.5,15.5
"

draw16() {  # $1 = drawing, $2 = file
    convert -size 16x16 xc:none -draw "$1" -depth 8 -define png:color-type=6 "$2"
}

draw16 "$closed_mvg" mail-none.png
draw16 "$open_mvg" mail-new.png

# The window icon is the open envelope, drawn large and scaled down.
for size in 16 22 24 32 48 64 128 256; do
    convert -size 256x256 xc:none -draw "scale 16,16 $open_mvg" -resize ${size}x${size} \
        -depth 8 -define png:color-type=6 "window-$size.png"
done
