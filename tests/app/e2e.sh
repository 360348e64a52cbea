#!/usr/bin/env bash
# The real program on a private X server: keys given at start reach it (it takes the input focus
# itself), load a folder, split, merge, look at the previews, drag the window by its panel, open the
# full-size viewer with a double-click and step in it, click and type during a long split (dropped,
# not replayed), close; then show an error box in a second run and end it with SIGTERM; drag the
# window again under a window manager when openbox is installed, where it has the input focus at
# start too and a quick click drags nothing. Every run exits with 0.
# Usage: e2e.sh path/to/interlayer   (exit 77 = skipped: no Xvfb, xdotool, ImageMagick or cjpeg)
set -euo pipefail

program=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
# Under LeakSanitizer: the X11 platform's D-Bus and fontconfig keep memory until exit.
export LSAN_OPTIONS="suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

source "$here/xdisplay.sh"
require_tools Xvfb xdotool import convert cjpeg
start_display
export QT_QPA_PLATFORM=xcb
# The viewer's title is looked for in English.
export LANG=C.UTF-8
unset LC_ALL LC_MESSAGES LANGUAGE
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# --- drive E: with two photographs and the empty layer folder
export XDG_DATA_HOME="$work/data"
folder="$XDG_DATA_HOME/interlayer/drives/e/korvanta/bmp"
mkdir -p "$folder/bmp"
convert -size 120x90 gradient:red-blue ppm:- | cjpeg -quality 90 >"$folder/a.jpg"
convert -size 90x120 gradient:yellow-green ppm:- | cjpeg -quality 90 >"$folder/b.jpg"
# Large enough that its split lasts while the pointer and the keyboard are used.
convert -size 6000x4000 gradient:white-navy ppm:- | cjpeg -quality 90 >"$folder/c.jpg"

start_program() {
  "$program" >"$work/program.log" 2>&1 &
  app_pid=$!
  # A first start on a fresh, busy machine builds fontconfig's cache: allow it a while.
  window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Interlayer$' | head -n1) ||
    fail "no window named Interlayer: $(cat "$work/program.log")"
}

# Waits for the program to end and checks its exit code.
expect_exit_zero() {
  wait_for 100 eval '! kill -0 "$app_pid" 2>/dev/null' || fail "$1: the program did not end"
  local code=0
  wait "$app_pid" || code=$?
  app_pid=
  [ "$code" -eq 0 ] || fail "$1: exit code $code; the program wrote:
$(tail -n 40 "$work/program.log")"
}

visible_windows() { xdotool search --onlyvisible --name '^Interlayer$' 2>/dev/null | wc -l; }

# Clicks at a point of the window (window-relative, as in the layout).
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }

# Number of colours in a region of the screen; a blank preview has one.
colours_in() {
  import -window root "$work/screen.png"
  convert "$work/screen.png" -crop "$1" +repage -format %k info:
}

# --- first run: the typical use, from keys given at start
start_program
geometry=$(xdotool getwindowgeometry "$window")
grep -q 'Position: 182,90' <<<"$geometry" || fail "window not at 182,90: $geometry"
grep -q 'Geometry: 462x394' <<<"$geometry" || fail "window not 462x394: $geometry"

# With no window manager the window has the input focus by itself: Tab goes from the field to
# Button1, and Space loads.
xdotool key Tab space
upper_shows() { [ "$(colours_in 170x170+462+98)" -gt 8 ]; }
wait_for 100 upper_shows || fail "keys given at start did not reach the window (focus: $(xdotool getwindowfocus))"

click 148 23                      # Edit1
xdotool key ctrl+a
xdotool type --delay 30 'e:\korvanta\bmp'
click 117 68                      # Button1: load, shows a.jpg above
click 418 196                     # Button3: next, shows b.jpg
click 117 108                     # Button4: split b.jpg

layers_written() {
  local suffix
  for suffix in '~~~' '!!!' '@@@' '###' '$$$' '%%%' '^^^' '&&&' '---' '+++'; do
    [ -s "$folder/bmp/b.$suffix" ] || return 1
  done
}
wait_for 200 layers_written || fail "the ten layer files of b.jpg were not written: $(ls "$folder/bmp")"

click 125 372                     # Button5: merge preview below
lower_shows() { [ "$(colours_in 170x170+462+306)" -gt 8 ]; }
wait_for 100 upper_shows || fail "the upper preview shows nothing"
wait_for 100 lower_shows || fail "the lower preview shows nothing"
cp "$work/screen.png" "$work/typical-use.png"
[ -n "${E2E_KEEP:-}" ] && cp "$work/typical-use.png" "$E2E_KEEP"/

position() { xdotool getwindowgeometry "$window" | sed -n 's/ *Position: \([0-9]*,[0-9]*\).*/\1/p'; }
drag() {  # screen x y, then by dx dy, in a few steps as a hand would; the window stays
  local x=$1 y=$2 dx=$3 dy=$4 step
  xdotool mousemove "$x" "$y" mousedown 1
  for step in 1 2 3 4; do
    xdotool mousemove "$((x + dx * step / 4))" "$((y + dy * step / 4))"
    sleep 0.05
  done
  xdotool mouseup 1
}
# The same where the window is to follow: each step waits until it has (the program, or the window
# manager, lags behind the pointer on a loaded machine) and the release comes only then. How long
# each step took is in the log.
drag_window() {
  local x=$1 y=$2 dx=$3 dy=$4 step wx wy want began
  IFS=, read -r wx wy <<<"$(position)"
  xdotool mousemove "$x" "$y" mousedown 1
  for step in 1 2 3 4; do
    want="$((wx + dx * step / 4)),$((wy + dy * step / 4))"
    began=$(date +%s%N)
    xdotool mousemove "$((x + dx * step / 4))" "$((y + dy * step / 4))"
    if ! wait_for 100 eval '[ "$(position)" = "$want" ]'; then
      echo "drag step $step: the window stayed at $(position), not $want"
      break
    fi
    echo "drag step $step: followed in $(( ($(date +%s%N) - began) / 1000000 )) ms"
  done
  xdotool mouseup 1
}
# --- a bare X server has no window manager: the window follows the pointer by itself
drag_window 202 150 40 30         # a free spot of Panel1, left of Button1
wait_for 50 eval '[ "$(position)" = 222,120 ]' || fail "dragging Panel1 left the window at $(position)"
drag 339 188 40 30                # on Button1 (the window is at 222,120 now): nothing moves
sleep 0.3
[ "$(position)" = 222,120 ] || fail "dragging Button1 moved the window to $(position)"
drag_window 588 316 -40 -30       # Panel2 between previous and next: back to 182,90
wait_for 50 eval '[ "$(position)" = 182,90 ]' || fail "dragging Panel2 left the window at $(position)"

# --- a double-click on the upper preview opens the photograph at full size
xdotool mousemove --window "$window" 365 93 click --repeat 2 --delay 60 1
viewer=$(timeout 20 xdotool search --sync --onlyvisible --name '^b\.jpg \(2 of 3, 90 .* 120 pixels, 100 %\)$' | head -n1) ||
  fail "no viewer window for b.jpg: $(xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null)"
viewer_size=$(xdotool getwindowgeometry "$viewer" | sed -n 's/ *Geometry: //p')
xdotool windowfocus --sync "$viewer"
# The arrow keys step through the list, as 上一張 and 下一張 do: to a.jpg and back.
xdotool key Left
wait_for 100 eval 'xdotool search --onlyvisible --name "^a\.jpg \(1 of 3, 120 .* 90 pixels, 100 %\)" >/dev/null' ||
  fail "Left in the viewer did not step to a.jpg: $(xdotool getwindowname "$viewer")"
xdotool key Right
wait_for 100 eval 'xdotool search --onlyvisible --name "^b\.jpg \(2 of 3," >/dev/null' ||
  fail "Right in the viewer did not step back to b.jpg: $(xdotool getwindowname "$viewer")"
xdotool key Escape
wait_for 100 eval '! xdotool search --onlyvisible --name "^b\.jpg" >/dev/null 2>&1' ||
  fail "Escape did not close the viewer"
echo "viewer was $viewer_size"

# --- clicks and keys given while a command runs are dropped, not replayed once it ends
click 418 196                     # Button3: next, shows the large c.jpg
# Input given while that load still runs is dropped too: wait until the program has done it,
# and the prefetch after it (at most 60 s, for a slow sanitizer build on a busy machine).
cpu_time() { awk '{ print $14 + $15 }' "/proc/$app_pid/stat"; }
idle() { local before; before=$(cpu_time); sleep 0.5; [ "$(cpu_time)" = "$before" ]; }
sleep 1
wait_for 100 idle || echo "the program was still busy after the load of c.jpg"
inode() { stat -c %i "$folder/bmp/c.~~~" 2>/dev/null; }
started=$(date +%s.%N)
# A double click on Button4 splits c.jpg (once); then, at once, Edit1 would take the focus and
# these letters.
xdotool mousemove --window "$window" 117 108 click --repeat 2 --delay 100 1 \
  mousemove --window "$window" 148 23 click 1 type --delay 20 'zz'
given=$(date +%s.%N)
wait_for 900 eval 'inode >/dev/null' || fail "the layer files of c.jpg were not written"
first=$(inode)
written=$(stat -c %.9Z "$folder/bmp/c.~~~")
# A second split would replace the layer files, taking about as long as the first did.
sleep "$(awk -v w="$written" -v s="$started" 'BEGIN { printf "%.1f", 2 * (w - s) + 1 }')"
if awk -v w="$written" -v g="$given" 'BEGIN { exit !(w < g) }'; then
  echo "the split of c.jpg ended before the input was given: dropped input not checked"
else
  [ "$(inode)" = "$first" ] || fail "a click given during the split split again"
  click 117 68                    # Button1: loads the folder still typed in the field
  sleep 1
  [ "$(visible_windows)" -eq 1 ] || fail "letters typed during the split reached the field"
  echo "input given during a split of $(awk -v w="$written" -v s="$started" 'BEGIN { printf "%.1f", w - s }') s was dropped"
fi

click 221 372                     # Button6: close
expect_exit_zero "Button6"

# --- second run: an error box over the window, then the session ends
start_program
click 125 372                     # Button5 with nothing selected
wait_for 100 eval '[ "$(visible_windows)" -eq 2 ]' || fail "no error box captioned Interlayer"
xdotool key Return
wait_for 100 eval '[ "$(visible_windows)" -eq 1 ]' || fail "Enter did not close the error box"
kill -TERM "$app_pid"
expect_exit_zero "SIGTERM"

# --- third run, under a window manager: it moves the window when asked to
if command -v openbox >/dev/null; then
  # Its log goes to XDG_CACHE_HOME: the work folder's, not the user's.
  XDG_CACHE_HOME="$work/cache" openbox --sm-disable >"$work/openbox.log" 2>&1 &
  wm_pid=$!
  # openbox names itself on the root window as it starts, and sets the work area once it manages
  # windows; a window mapped in between was left unmanaged and unmapped on a loaded machine.
  wait_for 300 eval 'xprop -root _NET_WORKAREA 2>/dev/null | grep -q "= [0-9]"' ||
    fail "openbox did not start: $(cat "$work/openbox.log")"
  start_program
  wait_for 50 eval '[ "$(xdotool getwindowfocus)" = "$window" ]' ||
    fail "under openbox the window did not get the input focus at start: $(xdotool getwindowfocus)"
  IFS=, read -r x y <<<"$(position)"
  drag_window "$((x + 20))" "$((y + 60))" 50 40
  wait_for 50 eval '[ "$(position)" = "$((x + 50)),$((y + 40))" ]' ||
    fail "under openbox dragging Panel1 moved the window from $x,$y to $(position)"
  # A click with no time between press and release (automation, remote control) is no drag:
  # the window stays when the pointer goes on.
  IFS=, read -r x y <<<"$(position)"
  xdotool mousemove "$((x + 20))" "$((y + 60))" mousedown 1 mouseup 1
  for step in 1 2 3 4; do xdotool mousemove "$((x + 20 + 30 * step))" "$((y + 60 + 20 * step))"; sleep 0.05; done
  sleep 0.5
  [ "$(position)" = "$x,$y" ] || fail "under openbox a quick click on Panel1 left the window following the pointer to $(position)"
  click 221 372                   # Button6
  expect_exit_zero "Button6 under openbox"
  kill "$wm_pid"
  wm_pid=
else
  echo "openbox is not installed: dragging under a window manager was not tried"
fi

echo "PASS"
