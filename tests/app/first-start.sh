#!/usr/bin/env bash
# A new user's first start from the menu: the build installed into a staging prefix, a fresh home
# with its user folders and no drive E:, and the installed launcher on a private X server. A
# photograph copied into the folder the program started in loads, splits into ten layers and
# merges with no error box. Then drive E: exists already, as a folder and as symlinks, and the
# launcher leaves it exactly as it was.
# Usage: first-start.sh path/to/build   (exit 77 = skipped: a tool below is not installed)
set -euo pipefail

build=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
export LSAN_OPTIONS="suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

source "$here/xdisplay.sh"
require_tools Xvfb xdotool import convert cjpeg xdg-user-dirs-update xdg-user-dir

prefix="$work/usr"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || fail "install: $(cat "$work/install.log")"

start_display

# --- a fresh account: only what a desktop session gives it
export HOME="$work/home" LANG=C.UTF-8
export XDG_RUNTIME_DIR="$work/runtime"
unset XDG_DATA_HOME XDG_CONFIG_HOME QT_QPA_PLATFORM WAYLAND_DISPLAY LC_ALL
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
xdg-user-dirs-update
pictures=$(xdg-user-dir PICTURES)
[ -d "$pictures" ] && [ "$pictures" != "$HOME" ] || fail "xdg-user-dirs-update made no pictures folder"
drives="$HOME/.local/share/interlayer/drives"
[ ! -e "$drives" ] || fail "the fresh home has drives already"

# The launcher ends in the program (exec), so its pid is the program's.
launch() {
  (cd / && exec "$prefix/bin/interlayer-launch") >"$work/program.log" 2>&1 &
  app_pid=$!
  window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Interlayer$' | head -n1) ||
    fail "no window named Interlayer: $(cat "$work/program.log")"
  started_in=$(readlink "/proc/$app_pid/cwd")
}
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
windows() { xdotool search --onlyvisible --name '^Interlayer$' 2>/dev/null | wc -l; }
no_error_box() {
  sleep 0.5
  [ "$(windows)" -eq 1 ] || { import -window root "$work/error.png"; fail "$1 showed an error box"; }
}
colours_in() {
  import -window root "$work/screen.png"
  convert "$work/screen.png" -crop "$1" +repage -format %k info:
}
end_program() {
  kill -TERM "$app_pid"
  wait_for 100 eval '! kill -0 "$app_pid" 2>/dev/null' || fail "$1: the program did not end"
  local code=0
  wait "$app_pid" || code=$?
  app_pid=
  [ "$code" -eq 0 ] || fail "$1: exit code $code: $(tail -n 20 "$work/program.log")"
}

# --- first start: the workspace, drive E: and the start folder
launch
workspace="$pictures/Interlayer"
[ "$started_in" = "$workspace/korvanta/bmp" ] || fail "started in $started_in, not $workspace/korvanta/bmp"
[ "$(readlink "$drives/e")" = "$workspace" ] || fail "drive E: is $(ls -ld "$drives/e" 2>&1)"
[ -d "$workspace/korvanta/bmp/bmp" ] || fail "the workspace has no korvanta/bmp/bmp"
no_error_box "the first start"

# The user copies a photograph in and goes through load, split and merge preview.
convert -size 640x480 plasma:fractal -seed 15 ppm:- | cjpeg -quality 90 >"$work/beach.jpg"
cp "$work/beach.jpg" "$started_in/"
click 117 68                      # load: e:\korvanta\bmp as the field starts
wait_for 100 eval '[ "$(colours_in 170x170+462+98)" -gt 8 ]' || fail "the photograph did not load"
no_error_box "load"
click 117 108                     # split
layers_written() {
  local suffix
  for suffix in '~~~' '!!!' '@@@' '###' '$$$' '%%%' '^^^' '&&&' '---' '+++'; do
    [ -s "$started_in/bmp/beach.$suffix" ] || return 1
  done
}
wait_for 200 eval 'layers_written || [ "$(windows)" -gt 1 ]'
no_error_box "split"
layers_written && [ "$(ls "$started_in/bmp" | wc -l)" -eq 10 ] || fail "split wrote $(ls "$started_in/bmp")"
click 125 372                     # merge preview
wait_for 100 eval '[ "$(colours_in 170x170+462+306)" -gt 8 ]' || fail "the merge preview shows nothing"
no_error_box "merge preview"
end_program "the first start"

# --- drive E: exists already: the workspace made above; then, without korvanta\bmp, a folder,
# a symlink to a folder and a symlink that leads nowhere
snapshot() {
  (cd "$1" && find . -printf '%p %y %l %s\n' | LC_ALL=C sort)
}
mkdir -p "$work/elsewhere/notes"
echo keep >"$work/elsewhere/notes/list.txt"
for kind in workspace folder symlink dangling; do
  expected=$pictures
  case $kind in
    workspace) expected="$workspace/korvanta/bmp" ;;  # the one the first start made
    folder) rm -f "$drives/e" && mkdir -p "$drives/e/photos" && echo keep >"$drives/e/photos/readme.txt" ;;
    symlink) rm -rf "$drives/e" && ln -s "$work/elsewhere" "$drives/e" ;;
    dangling) rm -f "$drives/e" && ln -s "$work/gone" "$drives/e" ;;
  esac
  before=$(snapshot "$drives"; snapshot "$work/elsewhere"; snapshot "$pictures")
  launch
  [ "$started_in" = "$expected" ] || fail "with a $kind drive E: started in $started_in, not $expected"
  no_error_box "the start with a $kind drive E:"
  end_program "$kind drive E:"
  after=$(snapshot "$drives"; snapshot "$work/elsewhere"; snapshot "$pictures")
  [ "$before" = "$after" ] || fail "the start with a $kind drive E: changed it:
$(diff <(echo "$before") <(echo "$after"))"
  [ ! -e "$work/gone" ] || fail "the launcher made the dangling drive's target"
done

echo "PASS"
