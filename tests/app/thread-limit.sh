#!/usr/bin/env bash
# The real program on a private X server where threads run short. With none at all, Qt cannot
# start its own, and the program must end at once with a message and exit code 1, not wait
# without a window. As root, also under a real limit on processes (RLIMIT_NPROC, which root
# itself ignores, so the program runs as nobody) that leaves it just the threads Qt starts: the
# window must show the photograph, split, merge and close.
# Usage: thread-limit.sh path/to/interlayer path/to/no_threads   (exit 77 = skipped)
set -euo pipefail

program=$(realpath "$1")
no_threads=$(realpath "$2")
here=$(dirname "$(realpath "$0")")
export LSAN_OPTIONS="suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

source "$here/xdisplay.sh"
require_tools Xvfb xdotool import convert cjpeg
start_display
export QT_QPA_PLATFORM=xcb
chmod 755 "$work"
export XDG_DATA_HOME="$work/data"
folder="$XDG_DATA_HOME/interlayer/drives/e/korvanta/bmp"
mkdir -p "$folder/bmp"
convert -size 1200x900 gradient:red-blue ppm:- | cjpeg -quality 90 >"$folder/a.jpg"
convert -size 90x120 gradient:yellow-green ppm:- | cjpeg -quality 90 >"$folder/b.jpg"
cd "$folder"

# --- no thread at all
code=0
started=$(date +%s)
timeout 20 "$no_threads" "$program" >"$work/none.log" 2>&1 || code=$?
[ "$code" -ne 77 ] || { echo "SKIP: $(cat "$work/none.log")"; exit 77; }
[ "$code" -ne 124 ] || fail "with no thread the program did not end within 20 s: $(cat "$work/none.log")"
[ "$code" -eq 1 ] || fail "with no thread the exit code was $code: $(cat "$work/none.log")"
grep -q "^Interlayer cannot start: the system gives it no thread" "$work/none.log" ||
  fail "with no thread the program said: $(cat "$work/none.log")"
echo "with no thread: exit 1 after $(($(date +%s) - started)) s, saying $(grep 'cannot start' "$work/none.log")"

# --- a limit on processes that leaves the threads Qt starts (main, X event reader, D-Bus)
if [ "$(id -u)" -ne 0 ] || ! id nobody >/dev/null 2>&1 || ! command -v setpriv >/dev/null; then
  echo "not root: the run under RLIMIT_NPROC was not tried"
  echo "PASS"
  exit 0
fi
as_nobody() { setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups "$@"; }
as_nobody test -x "$program" || { echo "nobody cannot run $program: the run under RLIMIT_NPROC was not tried"; echo PASS; exit 0; }
chmod -R a+rwX "$work/data"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
chown nobody "$XDG_RUNTIME_DIR"
# The limit counts every thread of the user, those nobody already runs too.
limit=$(($( (ps -L -u nobody --no-headers || true) | wc -l) + 3))
as_nobody prlimit --nproc="$limit" "$program" >"$work/program.log" 2>&1 &
app_pid=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Interlayer$' | head -n1) ||
  fail "no window under --nproc=$limit: $(cat "$work/program.log")"
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
colours_in() {
  import -window root "$work/screen.png"
  convert "$work/screen.png" -crop "$1" +repage -format %k info:
}
click 117 68                      # Button1: load, shows a.jpg above
wait_for 100 eval '[ "$(colours_in 170x170+462+98)" -gt 8 ]' ||
  fail "under --nproc=$limit the upper preview shows nothing: $(cat "$work/program.log")"
click 418 196                     # Button3: next, b.jpg
click 117 108                     # Button4: split b.jpg
wait_for 200 test -s "$folder/bmp/b.+++" || fail "under --nproc=$limit split wrote no layers"
click 125 372                     # Button5: merge preview below
wait_for 100 eval '[ "$(colours_in 170x170+462+306)" -gt 8 ]' ||
  fail "under --nproc=$limit the lower preview shows nothing: $(cat "$work/program.log")"
click 221 372                     # Button6: close
wait_for 100 eval '! kill -0 "$app_pid" 2>/dev/null' || fail "under --nproc=$limit Button6 did not end the program"
code=0
wait "$app_pid" || code=$?
app_pid=
[ "$code" -eq 0 ] || fail "under --nproc=$limit the exit code was $code: $(cat "$work/program.log")"
echo "under --nproc=$limit as nobody: the previews showed, split and merge worked"
echo "PASS"
