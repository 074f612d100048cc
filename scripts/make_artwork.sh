#!/usr/bin/env bash
# Draws the agent's own pictures into resources/ with ImageMagick and the Nanum font.
# The PNGs are committed; run this again only when the artwork changes.
#   logo.png         1024x1024 round logo with alpha (the tray icon is resized from it at run time)
#   window_icon.png  32x32 solid square of (46, 110, 199)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/resources"
font=/usr/share/fonts/truetype/nanum/NanumGothicBold.ttf
blue='rgb(46,110,199)'
mkdir -p "$out"

# Round badge: blue disc with a white ring and a white "V"; everything outside the disc transparent.
convert -size 1024x1024 xc:none \
    -fill "$blue" -draw 'circle 512,512 512,24' \
    -fill none -stroke white -strokewidth 36 -draw 'circle 512,512 512,120' \
    -stroke none -fill white -font "$font" -pointsize 560 -gravity center -annotate +0+20 'V' \
    -depth 8 -define png:color-type=6 -strip "$out/logo.png"

convert -size 32x32 "xc:$blue" -depth 8 -define png:color-type=2 -strip "$out/window_icon.png"
