#!/usr/bin/env bash
# Every text the sources mark for translation has a finished translation, and the .ts file holds
# nothing else: lupdate over the sources leaves a copy of it unchanged.
# Usage: translations.sh path/to/lupdate file.ts source...
set -euo pipefail

lupdate=$1 ts=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$ts" "$work/check.ts"
"$lupdate" -silent -no-obsolete -locations none "$@" -ts "$work/check.ts"
if grep -q 'type="unfinished"' "$work/check.ts"; then
  echo "FAIL: texts without a translation in $(basename "$ts"):"
  grep -B1 'type="unfinished"' "$work/check.ts" | sed -n 's/ *<source>\(.*\)<\/source>/  \1/p'
  exit 1
fi
if ! diff -u "$ts" "$work/check.ts"; then
  echo "FAIL: $(basename "$ts") is out of date; run: cmake --build build --target update_translations"
  exit 1
fi
echo "PASS"
