#!/usr/bin/env bash
# A peer's way of cutting a photograph into the ten interlaced layers with ImageMagick: layer k
# keeps the rows y with y mod 10 = k and is white elsewhere (a tiled stripe, lightened over the
# photograph), each written as a JPEG. One convert per photograph, decoding it once.
# Usage: imagemagick-split.sh PHOTO OUT_FOLDER
set -euo pipefail
photo=$1 out=$2
convert=${IMAGEMAGICK_CONVERT:-/usr/bin/convert}
identify=${IMAGEMAGICK_IDENTIFY:-/usr/bin/identify}
base=$(basename "${photo%.*}")
read -r width height < <("$identify" -format '%w %h\n' "$photo[0]")
stripes=$(mktemp -d)
trap 'rm -rf "$stripes"' EXIT
args=()
k=0
for suffix in '~~~' '!!!' '@@@' '###' '$$$' '%%%' '^^^' '&&&' '---' '+++'; do
  # A 1x10 stripe: black at row k (the photograph shows through), white elsewhere.
  "$convert" -size 1x10 xc:white -fill black -draw "point 0,$k" "$stripes/$k.png"
  # The stripe is tiled with plain copies (-compose over), then lightened over the photograph; a
  # % in a file name is ImageMagick's escape, written %%.
  args+=(\( mpr:photo \( -compose over -size "${width}x${height}" "tile:$stripes/$k.png" \) -compose lighten
         -composite -quality 75 -write "jpeg:$out/$base.${suffix//%/%%}" +delete \))
  k=$((k + 1))
done
"$convert" "$photo" -write mpr:photo +delete "${args[@]}" xc:white null:
