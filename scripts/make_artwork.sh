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
# The window's pictures are drawn once more at twice the size for screens at 200 %, the same drawing
# with every number doubled and the text rasterised at that size (not an enlarged copy):
#   scene1_background@2x.png  796x970
#   menu_complaint@2x.png, menu_ftp@2x.png, menu_scan@2x.png  190x124
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/resources"
font=/usr/share/fonts/truetype/nanum/NanumGothicBold.ttf
regular=/usr/share/fonts/truetype/nanum/NanumGothic.ttf
blue='rgb(46,110,199)'
dark='rgb(51,51,51)'
line='rgb(224,224,228)'
teal='rgb(22,160,133)'
orange='rgb(224,142,0)'
mkdir -p "$out"

# The window pictures are drawn by functions taking the factor f (1 or 2); the helpers below turn
# the numbers of the 1x drawing into those of factor f (they read the caller's f).
#
# ImageMagick's drawing coordinates name pixel centres: pixel x spans x-0.5 .. x+0.5. At factor f the
# f pixels that replace pixel x have their middle at f*x + (f-1)/2, so a 1-pixel line on row 40
# becomes a 2-pixel line on rows 80 and 81. A filled shape covers the pixels whose centres lie
# inside it and bleeds half a pixel further out at any size; at factor f its edges therefore move
# out by a further (f-1)/2, or the shape would come out thinner than the 1x one.
scaled() {  # scaled <number> <half-pixels out>: f*number + out*(f-1)/2
    awk -v f="$f" -v x="$1" -v o="$2" 'BEGIN { printf "%g", x * f + o * (f - 1) / 2 }'
}
n() { scaled "$1" 0; }        # a length: point size, stroke width, text offset, picture size
radius() { scaled "$1" 1; }   # the radius of a filled shape
at() {  # at x,y: a point of a stroke, or the centre of a shape
    echo "$(scaled "${1%,*}" 1),$(scaled "${1#*,}" 1)"
}
box() {  # box x0,y0 x1,y1: corners of a filled rectangle
    local a=$1 b=$2
    echo "$(scaled "${a%,*}" 0),$(scaled "${a#*,}" 0) $(scaled "${b%,*}" 2),$(scaled "${b#*,}" 2)"
}
disc() {  # disc cx,cy r: a filled circle
    local c r
    c=$(at "$1")
    r=$(radius "$2")
    echo "circle $c ${c%,*},$(awk -v y="${c#*,}" -v r="$r" 'BEGIN { printf "%g", y - r }')"
}
png() {  # png <name>: the file of picture <name> at factor f
    if ((f == 1)); then echo "$out/$1.png"; else echo "$out/$1@${f}x.png"; fi
}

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
draw_background() {  # draw_background <factor>
    local f=$1
    convert -size "$(n 398)x$(n 485)" xc:white \
        -fill none -stroke "$line" -strokewidth "$(n 1)" -draw "rectangle $(at 0,0) $(at 397,484)" \
        -draw "line $(at 1,40) $(at 396,40)" \
        -stroke none -fill "$dark" -font "$font" -pointsize "$(n 15)" \
        -gravity northwest -annotate "+$(n 16)+$(n 12)" 'Vantora Helper' \
        -fill 'rgb(120,120,120)' -font "$regular" -pointsize "$(n 22)" \
        -gravity northwest -annotate "+$(n 361)+$(n 6)" '×' \
        -depth 8 -define png:color-type=2 -strip "$(png scene1_background)"
}

# Home-page pictures: a 30-point icon centred in the upper part, the caption below it.
caption() {  # caption <file> <text>, at the caller's factor
    convert "$1" -fill "$dark" -font "$font" -pointsize "$(n 11)" \
        -gravity south -annotate "+0+$(n 4)" "$2" \
        -depth 8 -define png:color-type=6 -strip "$1"
}

# Service request: a round badge with a wrench.
draw_complaint() {  # draw_complaint <factor>
    local f=$1
    convert -size "$(n 95)x$(n 62)" xc:none \
        -fill "$teal" -draw "$(disc 47,21 16)" \
        -stroke white -strokewidth "$(n 3.5)" -draw "line $(at 41,28) $(at 51,17)" \
        -fill none -strokewidth "$(n 3)" -draw "arc $(at 48,10) $(at 58,20) 150,420" \
        "$(png menu_complaint)"
    caption "$(png menu_complaint)" '고장·소모품 신청'
}

# FTP server: a small application window with "FTP" in it.
draw_ftp() {  # draw_ftp <factor>
    local f=$1
    convert -size "$(n 95)x$(n 62)" xc:none \
        -fill "$blue" -draw "roundrectangle $(box 30,5 64,37) $(radius 4),$(radius 4)" \
        -fill white -draw "rectangle $(box 32,13 62,35)" \
        -fill white -draw "$(disc 35,9 1)" -draw "$(disc 40,9 1)" \
        -fill "$blue" -font "$font" -pointsize "$(n 11)" \
        -gravity northwest -annotate "+$(n 36)+$(n 18)" 'FTP' \
        "$(png menu_ftp)"
    caption "$(png menu_ftp)" 'FTP Server'
}

# Scan folder: a folder with a tab.
draw_scan() {  # draw_scan <factor>
    local f=$1
    convert -size "$(n 95)x$(n 62)" xc:none \
        -fill "$orange" -draw "roundrectangle $(box 29,7 46,15) $(radius 2),$(radius 2)" \
        -draw "roundrectangle $(box 29,11 65,37) $(radius 3),$(radius 3)" \
        -fill 'rgb(242,178,60)' -draw "roundrectangle $(box 29,16 65,37) $(radius 3),$(radius 3)" \
        "$(png menu_scan)"
    caption "$(png menu_scan)" '스캔폴더'
}

for factor in 1 2; do
    draw_background "$factor"
    draw_complaint "$factor"
    draw_ftp "$factor"
    draw_scan "$factor"
done
