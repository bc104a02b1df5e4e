#!/usr/bin/env bash
# Draws the packaged pictures with ImageMagick; run from the repository root.
set -euo pipefail
font=assets/fonts/Roboto-Bold.ttf
# Logo: a teal note in a white ring and the name in white, on a transparent ground.
convert -size 960x200 xc:none \
  -fill none -stroke white -strokewidth 14 -draw "circle 100,100 100,22" \
  -stroke none -fill '#41E5C9' -draw "rectangle 104,52 120,132" \
  -draw "ellipse 88,136 30,22 0,360" -draw "polygon 120,52 160,70 160,88 120,72" \
  -font "$font" -fill white -pointsize 150 -gravity West -annotate +210+0 "melvora" \
  -trim +repage assets/logos/logo_full_white.png
# Cover placeholder: a diagonal violet-to-teal square with a white note.
convert -size 600x600 -define gradient:angle=135 gradient:'#8A5EFF-#41E5C9' \
  -fill '#F4F4F8' -draw "rectangle 300,170 326,380" -draw "ellipse 270,386 56,42 0,360" \
  -draw "polygon 326,170 410,206 410,246 326,212" \
  -depth 8 -strip assets/images/cover_playlist.png
# Desktop icon of the Linux package: the logo's ring and note (its left 171x171 square) on
# the window's background colour.
convert -size 256x256 xc:none -fill '#0E0F13' -draw "roundrectangle 8,8 247,247 44,44" \
  \( assets/logos/logo_full_white.png -crop 171x171+0+0 +repage -resize 176x176 \) \
  -gravity center -composite -depth 8 -strip packaging/linux/melvora-player.png
# The same picture as the Windows program's icon, in the sizes Explorer asks for.
convert packaging/linux/melvora-player.png -define icon:auto-resize=256,64,48,32,16 \
  app_player_windows/resources/melvora-player.ico
