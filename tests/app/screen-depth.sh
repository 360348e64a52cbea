#!/usr/bin/env bash
# The real program on X screens of few bits per pixel. At 8, where Xvfb offers no deeper visual and
# Qt paints no window, it must end at once with a message and exit code 1 instead of showing a
# black window; at 16 the window must show the photograph and close.
# Usage: screen-depth.sh path/to/interlayer   (exit 77 = skipped: no Xvfb, xdotool, ImageMagick or cjpeg)
set -euo pipefail

program=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
export LSAN_OPTIONS="suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

source "$here/xdisplay.sh"
require_tools Xvfb xdotool import convert cjpeg xdpyinfo
export QT_QPA_PLATFORM=xcb
export XDG_DATA_HOME="$work/data"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
folder="$XDG_DATA_HOME/interlayer/drives/e/korvanta/bmp"
mkdir -p "$folder/bmp"
convert -size 400x300 gradient:red-blue ppm:- | cjpeg -quality 90 >"$folder/a.jpg"
cd "$folder"

# --- 8 bits per pixel
start_display 8
xdpyinfo | grep -q 'depth of root window: *8 planes' || fail "Xvfb did not make an 8-bit screen"
if xdpyinfo | grep 'depth:' | grep -vq ' 8 planes'; then
  echo "this Xvfb offers a visual deeper than 8 bits: the 8-bit refusal was not tried"
else
  code=0
  timeout 20 "$program" >"$work/8.log" 2>&1 || code=$?
  [ "$code" -ne 124 ] || fail "at 8 bits the program did not end within 20 s: $(sort "$work/8.log" | uniq -c | head)"
  [ "$code" -eq 1 ] || fail "at 8 bits the exit code was $code: $(cat "$work/8.log")"
  grep -q '^Interlayer cannot start: Qt paints no window on a screen of 8 bits per pixel' "$work/8.log" ||
    fail "at 8 bits the program said: $(cat "$work/8.log")"
  ! grep -q 'engine == 0' "$work/8.log" || fail "at 8 bits the program painted: $(cat "$work/8.log")"
  echo "at 8 bits: $(grep 'cannot start' "$work/8.log")"
fi
kill "$xvfb_pid"
wait "$xvfb_pid" 2>/dev/null || true

# --- 16 bits per pixel
start_display 16
"$program" >"$work/16.log" 2>&1 &
app_pid=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Interlayer$' | head -n1) ||
  fail "at 16 bits no window: $(cat "$work/16.log")"
colours_in() {
  import -window root "$work/screen.png"
  convert "$work/screen.png" -crop "$1" +repage -format %k info:
}
xdotool mousemove --window "$window" 117 68 click 1     # Button1: load, shows a.jpg
wait_for 100 eval '[ "$(colours_in 170x170+462+98)" -gt 8 ]' || fail "at 16 bits the preview shows nothing"
xdotool mousemove --window "$window" 221 372 click 1    # Button6: close
wait_for 100 eval '! kill -0 "$app_pid" 2>/dev/null' || fail "at 16 bits Button6 did not end the program"
code=0
wait "$app_pid" || code=$?
app_pid=
[ "$code" -eq 0 ] || fail "at 16 bits the exit code was $code: $(cat "$work/16.log")"
! grep -q 'engine == 0' "$work/16.log" || fail "at 16 bits: $(cat "$work/16.log")"
echo "at 16 bits the preview showed"
echo "PASS"
