# Sourced by the scripts that drive the real program on a private X server: a work folder removed
# at exit together with whatever they started, a failure that keeps the screenshots when
# E2E_KEEP names a folder, a poll, and the display itself.

work=$(mktemp -d)
xvfb_pid=
app_pid=
wm_pid=
cleanup() {
  [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -n "${E2E_KEEP:-}" ] && cp "$work"/*.png "$E2E_KEEP"/ 2>/dev/null; exit 1; }

# Skips the test (exit 77) unless every named command is installed.
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
  done
}

# Waits until a command succeeds, up to a number of tenths of a second.
wait_for() {
  local tenths=$1; shift
  for ((i = 0; i < tenths; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# A display of our own: Xvfb picks a free number and writes it once it accepts clients.
# start_display [DEPTH]: 24 bits per pixel unless given.
start_display() {
  rm -f "$work/display"
  Xvfb -displayfd 3 -screen 0 "1024x768x${1:-24}" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  wait_for 100 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=":$(head -n1 "$work/display")"
}
