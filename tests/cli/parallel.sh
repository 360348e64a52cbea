#!/usr/bin/env bash
# The README's ways of splitting a large collection: GNU parallel (through --sshlogin, here with
# the local host ":" for a login) and a Slurm job array's script, run here task by task. Each must
# leave every photograph's ten layers equal to a split of its own, nothing else, and a second run
# must change nothing.
# Usage: parallel.sh path/to/interlayer-layers   (exit 77 = skipped: no GNU parallel or ImageMagick)
set -euo pipefail

layers=$(realpath "$1")
command -v parallel >/dev/null || { echo "SKIP: GNU parallel is not installed"; exit 77; }
command -v convert >/dev/null || { echo "SKIP: ImageMagick's convert is not installed"; exit 77; }
work=$(mktemp -d)
# GNU parallel keeps its state in ~/.parallel unless told otherwise.
export PARALLEL_HOME="$work/parallel-home"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Photographs in a few folders, one with a space in its name; sizes vary so the jobs differ.
count=0
for folder in "a" "b c" "d/e"; do
  mkdir -p "$work/photos/$folder"
  for i in 1 2 3 4 5; do
    convert -size $((100 + 37 * i))x$((80 + 23 * i)) gradient:red-blue -rotate $((i * 30)) \
      -quality 90 "$work/photos/$folder/p$i.jpg"
    count=$((count + 1))
  done
done
# One that is no photograph: its job fails and the others go on.
echo "not a photograph" >"$work/photos/a/broken.jpg"
(cd "$work/photos" && find "$PWD" -name '*.jpg' | sort) >"$work/list.txt"

# The reference: each photograph split on its own, into a folder of its own.
while IFS= read -r photo; do
  "$layers" split --quiet --into "$work/ref/$(basename "$(dirname "$photo")")/$(basename "$photo")" "$photo" 2>/dev/null ||
    [[ $photo == */broken.jpg ]] || fail "the reference split of $photo"
done <"$work/list.txt"

check() {
  local what=$1 photo name folder k sets=0
  while IFS= read -r photo; do
    [[ $photo == */broken.jpg ]] && continue
    name=$(basename "$photo")
    folder=$(dirname "$photo")/bmp
    for k in '~' '!' '@' '#' '$' '%' '^' '&' '-' '+'; do
      cmp -s "$folder/${name%???}$k$k$k" \
        "$work/ref/$(basename "$(dirname "$photo")")/$name/${name%???}$k$k$k" ||
        fail "$what: layer $k$k$k of $photo differs from a split of its own"
    done
    sets=$((sets + 1))
  done <"$work/list.txt"
  [ "$sets" -eq "$count" ] || fail "$what: $sets sets checked of $count"
  # Ten files a photograph and the folder's lock, no temporary, no commit record.
  local files
  files=$(find "$work/photos" -path '*/bmp/*' -type f | wc -l)
  [ "$files" -eq $((count * 10 + 3)) ] || fail "$what: $files files in the bmp folders: $(find "$work/photos" -path '*/bmp/*' -name '.*')"
  echo "$what: $sets sets checked"
}

# --- GNU parallel, as the README gives it
run_parallel() {
  local code=0
  parallel --will-cite --sshlogin 2/: -N 4 --joblog "$work/jobs.log" \
    "$layers" split --quiet --jobs 1 :::: "$work/list.txt" 2>"$work/parallel.err" || code=$?
  # One job of the four photographs with broken.jpg fails; parallel's status counts failed jobs.
  [ "$code" -eq 1 ] || fail "parallel ended with $code: $(cat "$work/parallel.err")"
  grep -qx "$work/photos/a/broken.jpg: JPEG error #[0-9]*" "$work/parallel.err" ||
    fail "the failure was not told: $(cat "$work/parallel.err")"
}
run_parallel
check "GNU parallel"
# Run again, as after a lost host: the same sets.
run_parallel
check "GNU parallel, again"

# --- the Slurm job array's script, each task run as Slurm would with its own task id
find "$work/photos" -name bmp -type d -exec rm -rf {} +
tasks=3
for ((task = 0; task < tasks; task++)); do
  SLURM_ARRAY_TASK_ID=$task SLURM_ARRAY_TASK_COUNT=$tasks SLURM_CPUS_PER_TASK=2 bash -c '
    split -n "l/$((SLURM_ARRAY_TASK_ID + 1))/$SLURM_ARRAY_TASK_COUNT" "$1" |
      "$2" split --quiet --jobs "$SLURM_CPUS_PER_TASK" -' _ "$work/list.txt" "$layers" 2>>"$work/slurm.err" || true
done
check "Slurm job array"
[ "$(grep -c . "$work/slurm.err")" -eq 1 ] || fail "the array's errors: $(cat "$work/slurm.err")"
echo "PASS"
