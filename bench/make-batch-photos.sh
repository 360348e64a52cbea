#!/usr/bin/env bash
# Makes 50 photographs of 12 to 20 megapixels from the sample photographs for batch_bench.sh:
# crops, turns, scales and re-encodes copies (quality 82 to 95, 4:2:0 and 4:4:4, some
# progressive), so no two are alike.
# Usage: make-batch-photos.sh SAMPLE_FOLDER OUT_FOLDER [COUNT]
set -euo pipefail
samples=$1 out=$2 count=${3:-50}
mkdir -p "$out"
mapfile -t sources < <(find "$samples" -maxdepth 1 -iname '*.jpg' | sort)
[ "${#sources[@]}" -gt 0 ] || { echo "no photographs in $samples" >&2; exit 1; }
make_one() {
  local i=$1 source=$2 out=$3
  local name; name=$(printf 'photo%02d.jpg' "$i")
  [ -s "$out/$name" ] && return 0
  # 12 to 20 megapixels at a 3:2 to 4:3 shape, whatever the source's size.
  local mp=$((12 + i % 9)) wide=$((i % 2))
  local w h
  if [ "$wide" -eq 1 ]; then w=$(awk -v m="$mp" 'BEGIN { printf "%d", sqrt(m * 1e6 * 1.5) }'); h=$((mp * 1000000 / w))
  else w=$(awk -v m="$mp" 'BEGIN { printf "%d", sqrt(m * 1e6 * 4 / 3) }'); h=$((mp * 1000000 / w)); fi
  local rotate=$(( (i / 3) % 4 * 90 )) quality=$((82 + i % 14))
  local sampling=2x2,1x1,1x1 interlace=None
  [ $((i % 5)) -eq 0 ] && sampling=1x1,1x1,1x1
  [ $((i % 7)) -eq 3 ] && interlace=JPEG
  convert "$source" -auto-orient -rotate "$rotate" -resize "${w}x${h}^" -gravity center \
    -crop "${w}x${h}+$((i % 3 * 7))+0" +repage -quality "$quality" -sampling-factor "$sampling" \
    -interlace "$interlace" -strip "$out/$name"
}
export -f make_one
for ((i = 0; i < count; i++)); do
  printf '%s\0%s\0%s\0' "$i" "${sources[i % ${#sources[@]}]}" "$out"
done | xargs -0 -n 3 -P "$(nproc)" bash -c 'make_one "$@"' _
ls "$out" | wc -l
