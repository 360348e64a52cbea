#!/usr/bin/env bash
# A peer's way of cutting a photograph into the ten interlaced layers with libvips' command line:
# a 1x10 stripe replicated to the photograph's size picks, for layer k, the rows y with
# y mod 10 = k; the other rows are white. Each layer written as a JPEG.
# Usage: vips-split.sh PHOTO OUT_FOLDER
set -euo pipefail
photo=$1 out=$2
base=$(basename "${photo%.*}")
width=$(vipsheader -f width "$photo")
height=$(vipsheader -f height "$photo")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The photograph decoded once, into vips' own format, and a white picture of its size.
vips copy "$photo" "$work/photo.v"
vips linear "$work/photo.v" "$work/white.v" 0 255 --uchar
k=0
for suffix in '~~~' '!!!' '@@@' '###' '$$$' '%%%' '^^^' '&&&' '---' '+++'; do
  vips black "$work/row.v" 1 10
  vips draw_rect "$work/row.v" 255 0 "$k" 1 1 --fill
  vips replicate "$work/row.v" "$work/mask.v" "$width" $(((height + 9) / 10))
  vips crop "$work/mask.v" "$work/maskc.v" 0 0 "$width" "$height"
  vips ifthenelse "$work/maskc.v" "$work/photo.v" "$work/white.v" "$work/layer.v"
  vips jpegsave "$work/layer.v" "$out/$base.$suffix" --Q 75
  k=$((k + 1))
done
