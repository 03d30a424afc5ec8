#!/usr/bin/env bash
# Redraws the application icons with ImageMagick: a rounded tile holding four panes.
# The window icon is also kept as raw 32x32 RGBA pixels, which the binary embeds as they are.
set -euo pipefail
cd "$(dirname "$0")"
big=$(mktemp --suffix=.png)
trap 'rm -f "$big"' EXIT
convert -size 1024x1024 xc:none \
    -fill '#1f2a44' -draw 'roundrectangle 32,32 991,991 200,200' \
    -fill '#4f8cff' -draw 'roundrectangle 176,176 496,496 48,48' \
    -fill '#7fb0ff' -draw 'roundrectangle 528,176 848,496 48,48' \
    -fill '#7fb0ff' -draw 'roundrectangle 176,528 496,848 48,48' \
    -fill '#4f8cff' -draw 'roundrectangle 528,528 848,848 48,48' \
    "$big"
for s in 32 64 128 256; do
    convert "$big" -resize ${s}x${s} -strip "PNG32:${s}x${s}.png"
done
cp 256x256.png 128x128@2x.png
convert 32x32.png -depth 8 rgba:icon-32x32.rgba
