#!/usr/bin/env bash
# Installs the build into a staging folder as `cmake --install` would for a user, checks the menu
# entry and the icons, starts the installed program offscreen and ends it, then builds the
# Debian package when dpkg-shlibdeps is there to work out its Depends, and has lintian check it.
# Usage: install.sh path/to/build   (exit 77 = skipped: desktop-file-validate is not installed)
set -euo pipefail

build=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
export LSAN_OPTIONS="suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
command -v desktop-file-validate >/dev/null || { echo "SKIP: desktop-file-validate is not installed"; exit 77; }

work=$(mktemp -d)
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

# --- cmake --install into a staging prefix
prefix="$work/usr"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || fail "install: $(cat "$work/install.log")"
for file in bin/interlayer bin/interlayer-launch bin/interlayer-layers share/applications/interlayer.desktop \
  share/man/man1/interlayer-layers.1.gz share/bash-completion/completions/interlayer-layers; do
  [ -e "$prefix/$file" ] || fail "$file was not installed"
done
for program in interlayer interlayer-launch interlayer-layers; do
  [ -x "$prefix/bin/$program" ] || fail "$program is not executable"
done
# The command line program runs on its own, without a display, and its completion loads.
"$prefix/bin/interlayer-layers" --help | grep -q '^Usage: interlayer-layers split' || fail "interlayer-layers --help"
bash -n "$prefix/share/bash-completion/completions/interlayer-layers" || fail "the completion is no bash"
# Where bash-completion is installed, the completion offers the commands and an option's values.
if [ -r /usr/share/bash-completion/bash_completion ]; then
  completes() {
    bash -c 'source /usr/share/bash-completion/bash_completion && source "$1" && shift &&
      COMP_WORDS=("$@") COMP_CWORD=$(($# - 1)) && COMP_LINE="$*" && COMP_POINT=${#COMP_LINE} &&
      _interlayer_layers interlayer-layers "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" &&
      echo "${COMPREPLY[*]}"' _ "$prefix/share/bash-completion/completions/interlayer-layers" "$@"
  }
  [ "$(completes interlayer-layers sp)" = split ] || fail "the completion of a command: $(completes interlayer-layers sp)"
  [ "$(completes interlayer-layers merge --format '')" = "png ppm" ] || fail "the completion of --format"
fi

entry="$prefix/share/applications/interlayer.desktop"
desktop-file-validate "$entry" || fail "desktop-file-validate refused the menu entry"
for key in Name GenericName Comment Icon Exec; do
  grep -q "^$key=." "$entry" || fail "the menu entry has no $key"
done
grep -qx 'Categories=Graphics;Photography;' "$entry" || fail "the menu entry's categories"
icon=$(sed -n 's/^Icon=//p' "$entry")
exec_name=$(sed -n 's/^Exec=//p' "$entry")
[ -x "$prefix/bin/$exec_name" ] || fail "Exec=$exec_name is not an installed program"

for size in 16 22 24 32 48 64 128 256; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png"
  [ -s "$png" ] || fail "no ${size}x${size} icon"
  # The PNG header's width and height, big-endian at bytes 16 and 20.
  read -r width height < <(od -An -tu1 -j16 -N8 "$png" |
    awk '{ print $1*16777216 + $2*65536 + $3*256 + $4, $5*16777216 + $6*65536 + $7*256 + $8 }')
  [ "$width" = "$size" ] && [ "$height" = "$size" ] || fail "the ${size}x${size} icon is ${width}x${height}"
done

# --- the installed program starts and ends with 0 when the session ends
export XDG_RUNTIME_DIR="$work/runtime" XDG_DATA_HOME="$work/data" QT_QPA_PLATFORM=offscreen
mkdir -m 700 "$XDG_RUNTIME_DIR"
mkdir -p "$work/start"
(cd "$work/start" && exec "$prefix/bin/interlayer") >"$work/program.log" 2>&1 &
app_pid=$!
sleep 2
kill -0 "$app_pid" 2>/dev/null || fail "the installed program ended on its own: $(cat "$work/program.log")"
kill -TERM "$app_pid"
code=0
wait "$app_pid" || code=$?
app_pid=
[ "$code" -eq 0 ] || fail "the installed program ended with $code: $(tail -n 20 "$work/program.log")"

# --- the Debian package, with Depends worked out from the linked libraries
if command -v dpkg-shlibdeps >/dev/null && command -v dpkg-deb >/dev/null; then
  (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package") \
    >"$work/cpack.log" 2>&1 || fail "cpack: $(tail -n 30 "$work/cpack.log")"
  deb=$(ls "$work"/package/*.deb)
  depends=$(dpkg-deb -f "$deb" Depends)
  for library in libqt6widgets6 libjpeg62-turbo libc6; do
    grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
  done
  # libjpeg62-turbo held to the release it was tested with; a font for the Chinese captions.
  grep -q 'libjpeg62-turbo (>= [^)]*), libjpeg62-turbo (<< [^)]*~)' <<<"$depends" ||
    fail "Depends has no tested range for libjpeg62-turbo: $depends"
  grep -q 'fonts-arphic-uming | ' <<<"$depends" || fail "Depends lacks the captions' font: $depends"
  contents=$(dpkg-deb -c "$deb")
  for file in ./usr/bin/interlayer ./usr/bin/interlayer-launch \
    ./usr/share/applications/interlayer.desktop ./usr/share/icons/hicolor/48x48/apps/interlayer.png \
    ./usr/share/man/man1/interlayer.1.gz ./usr/share/man/man1/interlayer-launch.1.gz \
    ./usr/bin/interlayer-layers ./usr/share/man/man1/interlayer-layers.1.gz \
    ./usr/share/bash-completion/completions/interlayer-layers \
    ./usr/share/doc/interlayer/copyright ./usr/share/doc/interlayer/changelog.Debian.gz; do
    grep -q " $file\$" <<<"$contents" || fail "the package lacks $file"
  done

  # lintian judges the package users get, made from the optimised build; the sanitizer build's
  # package is only checked for its contents above.
  if grep -q '^INTERLAYER_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then
    echo "sanitizer build: lintian was not run on its package"
  elif command -v lintian >/dev/null; then
    # lintian keeps a cache file in TMPDIR that it does not remove.
    mkdir -p "$work/lintian-tmp"
    TMPDIR="$work/lintian-tmp" lintian --pedantic --info --show-overrides "$deb" 2>&1 |
      grep -v '^running with root privileges' >"$work/lintian.log" || true
    echo "lintian --pedantic $(basename "$deb"):"
    sed 's/^/  /' "$work/lintian.log"
    ! grep -q '^[EW]: ' "$work/lintian.log" || fail "lintian found errors or warnings"
  else
    echo "no lintian: the package was not checked"
  fi
  echo "package: $(basename "$deb"); Depends: $depends"
else
  echo "no dpkg-shlibdeps: the Debian package was not built"
fi

echo "PASS"
