# Sourced by ./run, ./test and scripts/fuzz: a long phase says what it does when it starts and
# how long it took when it ends.
phase_name=
phase_start=0
phase() {
  phase_name=$1
  phase_start=$SECONDS
  echo "== $phase_name"
}
phase_done() {
  local took=$((SECONDS - phase_start))
  echo "== ${1:-done}: $phase_name took $((took / 60)) min $((took % 60)) s"
}
