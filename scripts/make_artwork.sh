#!/usr/bin/env bash
# Draws the agent's own pictures into resources/ with ImageMagick and the Nanum font.
# The PNGs are committed; run this again only when the artwork changes.
#   logo.png         1024x1024 round logo with alpha (the tray icon is resized from it at run time)
#   app_icon_256.png the logo at 256x256: the application-menu icon of the Debian package (hicolor)
#   window_icon.png  32x32 solid square of (46, 110, 199)
#   scene1_background.png  398x485 window background: white, light-grey border, 40-point header
#                          with the title at the left and a close mark at the right
#   menu_complaint.png, menu_ftp.png, menu_scan.png  95x62 home-page pictures: icon and caption on
#                          a transparent ground (the button's hover shade shows through)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/resources"
font=/usr/share/fonts/truetype/nanum/NanumGothicBold.ttf
regular=/usr/share/fonts/truetype/nanum/NanumGothic.ttf
blue='rgb(46,110,199)'
mkdir -p "$out"

# Round badge: blue disc with a white ring and a white "V"; everything outside the disc transparent.
convert -size 1024x1024 xc:none \
    -fill "$blue" -draw 'circle 512,512 512,24' \
    -fill none -stroke white -strokewidth 36 -draw 'circle 512,512 512,120' \
    -stroke none -fill white -font "$font" -pointsize 560 -gravity center -annotate +0+20 'V' \
    -depth 8 -define png:color-type=6 -strip "$out/logo.png"
convert "$out/logo.png" -resize 256x256 -depth 8 -define png:color-type=6 -strip "$out/app_icon_256.png"

convert -size 32x32 "xc:$blue" -depth 8 -define png:color-type=2 -strip "$out/window_icon.png"

# Window background. The close mark sits in the middle of the window's invisible close area
# (36x36 at 350,8).
dark='rgb(51,51,51)'
line='rgb(224,224,228)'
convert -size 398x485 xc:white \
    -fill none -stroke "$line" -strokewidth 1 -draw 'rectangle 0,0 397,484' \
    -draw 'line 1,40 396,40' \
    -stroke none -fill "$dark" -font "$font" -pointsize 15 -gravity northwest -annotate +16+12 'Vantora Helper' \
    -fill 'rgb(120,120,120)' -font "$regular" -pointsize 22 -gravity northwest -annotate +361+6 '×' \
    -depth 8 -define png:color-type=2 -strip "$out/scene1_background.png"

# Home-page pictures: a 30-point icon centred in the upper part, the caption below it.
caption() {  # caption <file> <text>
    convert "$1" -fill "$dark" -font "$font" -pointsize 11 -gravity south -annotate +0+4 "$2" \
        -depth 8 -define png:color-type=6 -strip "$1"
}
teal='rgb(22,160,133)'
orange='rgb(224,142,0)'

# Service request: a round badge with a wrench.
convert -size 95x62 xc:none \
    -fill "$teal" -draw 'circle 47,21 47,5' \
    -stroke white -strokewidth 3.5 -draw 'line 41,28 51,17' \
    -fill none -strokewidth 3 -draw 'arc 48,10 58,20 150,420' \
    "$out/menu_complaint.png"
caption "$out/menu_complaint.png" '고장·소모품 신청'

# FTP server: a small application window with "FTP" in it.
convert -size 95x62 xc:none \
    -fill "$blue" -draw 'roundrectangle 30,5 64,37 4,4' \
    -fill white -draw 'rectangle 32,13 62,35' \
    -fill white -draw 'circle 35,9 36,9' -draw 'circle 40,9 41,9' \
    -fill "$blue" -font "$font" -pointsize 11 -gravity northwest -annotate +36+18 'FTP' \
    "$out/menu_ftp.png"
caption "$out/menu_ftp.png" 'FTP Server'

# Scan folder: a folder with a tab.
convert -size 95x62 xc:none \
    -fill "$orange" -draw 'roundrectangle 29,7 46,15 2,2' \
    -draw 'roundrectangle 29,11 65,37 3,3' \
    -fill 'rgb(242,178,60)' -draw 'roundrectangle 29,16 65,37 3,3' \
    "$out/menu_scan.png"
caption "$out/menu_scan.png" '스캔폴더'
