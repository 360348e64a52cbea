#!/usr/bin/env bash
# The real program read over AT-SPI, as a screen reader reads it: the tree of the window with every
# control's role and name, then every text query of the folder field (character, word, sentence,
# line at, before and after each offset from 0 to the length, for the start text, an empty one,
# spaces, Chinese and a host path), each answered within 5 seconds, and Tab through every control
# with the program still answering. Usage: atspi.sh path/to/interlayer
# (exit 77 = skipped: no Xvfb, xdotool, gdbus, dbus-run-session or AT-SPI bus)
set -euo pipefail

program=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
export LSAN_OPTIONS="suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
for tool in Xvfb xdotool gdbus dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
[ -x /usr/libexec/at-spi-bus-launcher ] || { echo "SKIP: at-spi2-core is not installed"; exit 77; }
# A session bus of our own, on which the accessibility bus is started when first asked for.
if [ -z "${ATSPI_SESSION:-}" ]; then
  ATSPI_SESSION=1 exec dbus-run-session -- bash "$0" "$@"
fi

source "$here/xdisplay.sh"
start_display
export QT_QPA_PLATFORM=xcb LANG=C.UTF-8 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
unset LC_ALL LC_MESSAGES LANGUAGE
export XDG_RUNTIME_DIR="$work/runtime" XDG_DATA_HOME="$work/data"
mkdir -m 700 "$XDG_RUNTIME_DIR"
mkdir -p "$XDG_DATA_HOME/interlayer/drives/e/korvanta/bmp/bmp"

bus=$(gdbus call --session -d org.a11y.Bus -o /org/a11y/bus -m org.a11y.Bus.GetAddress |
  sed -n "s/^('\(.*\)',)$/\1/p")
[ -n "$bus" ] || fail "no accessibility bus"

# Started in a folder of its own, so that the list it shows at start is short.
mkdir "$work/start"
(cd "$work/start" && exec "$program") >"$work/program.log" 2>&1 &
app_pid=$!
timeout 20 xdotool search --sync --onlyvisible --name '^Interlayer$' >/dev/null ||
  fail "no window named Interlayer: $(cat "$work/program.log")"

# One call on the accessibility bus: destination, object, method, arguments; no answer in 5 s fails.
ask() {
  local dest=$1 object=$2 method=$3
  shift 3
  gdbus call -a "$bus" --timeout 5 -d "$dest" -o "$object" -m "$method" "$@" </dev/null
}
property() { ask "$1" "$2" org.freedesktop.DBus.Properties.Get "$3" "$4" | sed -n "s/^(<'\?\(.*\)'\?>,)$/\1/p" | sed "s/'$//"; }
# GVariant text names the type of the first object path only: (':1.0', objectpath '/a'), (':1.0', '/b')
children() {
  ask "$1" "$2" org.a11y.atspi.Accessible.GetChildren | grep -oE "\('[^']*', (objectpath )?'[^']*'\)" |
    sed -E "s/\('([^']*)', (objectpath )?'([^']*)'\)/\1 \3/"
}

# --- the application among those the registry knows, by its window
app=
for _ in $(seq 50); do
  while read -r dest object; do
    [ -n "$dest" ] || continue
    while read -r d o; do
      [ "$(property "$d" "$o" org.a11y.atspi.Accessible Name)" = Interlayer ] && app="$dest $object"
    done < <(children "$dest" "$object")
  done < <(children org.a11y.atspi.Registry /org/a11y/atspi/accessible/root)
  [ -n "$app" ] && break
  sleep 0.1
done
[ -n "$app" ] || fail "the program is not on the accessibility bus"

# --- the dump: every node with its role and name, the field found by its role
: >"$work/tree"
walk() {
  local dest=$1 object=$2 depth=$3 role name
  role=$(ask "$dest" "$object" org.a11y.atspi.Accessible.GetRoleName | sed -n "s/^('\(.*\)',)$/\1/p")
  name=$(property "$dest" "$object" org.a11y.atspi.Accessible Name)
  printf '%*s%s "%s"  %s %s\n' $((2 * depth)) '' "$role" "$name" "$dest" "$object" >>"$work/tree"
  local d o
  while read -r d o; do
    [ -n "$d" ] && walk "$d" "$o" $((depth + 1))
  done < <(children "$dest" "$object")
}
read -r dest root <<<"$app"
walk "$dest" "$root" 0
cat "$work/tree"
field=$(grep -m1 '^ *text ' "$work/tree" | awk '{ print $(NF - 1), $NF }')
[ -n "$field" ] || fail "no text field in the tree"
read -r fdest fobject <<<"$field"
grep -q 'text "Photograph folder (圖檔目錄)"' "$work/tree" || fail "the field is not named for a voice to say"
[ "$(grep -c '^ *push button ' "$work/tree")" -eq 6 ] || fail "not six buttons in the tree"

# --- every text query of the field
# A string as GVariant text: quoted, its backslashes and quotes escaped.
quoted() {
  local text=${1//\\/\\\\}
  printf "'%s'" "${text//\'/\\\'}"
}
queries=0
query_all() {
  local text=$1 length offset type method
  ask "$fdest" "$fobject" org.a11y.atspi.EditableText.SetTextContents "$(quoted "$text")" >/dev/null ||
    fail "the field's text could not be set to \"$text\""
  length=$(property "$fdest" "$fobject" org.a11y.atspi.Text CharacterCount)
  [ "$length" = "${#text}" ] || fail "\"$text\" has $length characters, not ${#text}"
  for ((offset = 0; offset <= length; offset++)); do
    # char, word start and end, sentence start and end, line start and end
    for type in 0 1 2 3 4 5 6; do
      for method in GetTextAtOffset GetTextBeforeOffset GetTextAfterOffset; do
        ask "$fdest" "$fobject" "org.a11y.atspi.Text.$method" "$offset" "$type" >/dev/null ||
          fail "no answer to $method($offset, $type) on \"$text\""
        queries=$((queries + 1))
      done
    done
  done
}
# The start text, where the caret sits at the end (15), first of all, as a screen reader asks.
for text in 'e:\korvanta\bmp' '' '   ' '圖檔目錄 相片。下一張' '/home/user/Pictures/Interlayer/korvanta/bmp'; do
  query_all "$text"
done
echo "$queries text queries answered"
ask "$fdest" "$fobject" org.a11y.atspi.EditableText.SetTextContents "$(quoted 'e:\korvanta\bmp')" >/dev/null

# --- Tab through every control; after each step the program still answers, with one focused
focused() {
  local d o state
  while read -r d o; do
    state=$(ask "$d" "$o" org.a11y.atspi.Accessible.GetState | sed 's/uint32//' | grep -o '[0-9]\+' | head -n1)
    # ATSPI_STATE_FOCUSED is bit 12 of the first word.
    (((state >> 12) & 1)) && grep -F " $d $o" "$work/tree" | sed 's/^ *//; s/  :.*//'
  done < <(awk '{ print $(NF - 1), $NF }' "$work/tree")
  return 0
}
for step in 1 2 3 4 5 6 7 8; do
  now=$(focused)
  [ -n "$now" ] || fail "nothing focused at Tab $step"
  echo "focus: $now"
  xdotool key Tab
  sleep 0.2
done
kill -TERM "$app_pid"
wait "$app_pid" || fail "the program did not end with 0"
app_pid=
echo "PASS"
