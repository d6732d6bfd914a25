#!/usr/bin/env bash
# Reruns the suite built by `make test` N times at `ctest -j $(nproc)` and prints each test that
# failed with how often: a test red one run in ten shows here, not in one lucky run.
#   scripts/repeat-tests.sh N [--busy] [--cores C] [-- extra ctest arguments, e.g. -R Paste]
# --busy keeps every core busy at low priority while the tests run, as a loaded machine does.
# --cores C confines the tests to the first C cores (taskset) at the same `ctest -j`, as a smaller
# machine runs them: whatever depends on how the machine schedules threads shows here.
# Each run's output is kept in $REPEAT_LOG_DIR (build-test/repeat-logs by default).
set -uo pipefail

usage() {
  echo "usage: $0 N [--busy] [--cores C] [-- ctest arguments]" >&2
  exit 2
}

[ $# -ge 1 ] && [[ "$1" =~ ^[1-9][0-9]*$ ]] || usage
runs=$1
shift
busy=0
cores=0
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --busy) busy=1 ;;
    --cores)
      [ $# -ge 2 ] && [[ "$2" =~ ^[1-9][0-9]*$ ]] || usage
      cores=$2
      shift
      ;;
    --) shift; extra=("$@"); break ;;
    *) usage ;;
  esac
  shift
done

top="$(cd "$(dirname "$0")/.." && pwd)"
build="$top/${TEST_BUILD_DIR:-build-test}"
[ -f "$build/CTestTestfile.cmake" ] || { echo "$0: no built suite in $build; run make test first" >&2; exit 2; }
logs="${REPEAT_LOG_DIR:-$build/repeat-logs}"
mkdir -p "$logs"
jobs=$(nproc)
confine=()
if [ "$cores" -gt 0 ]; then
  [ "$cores" -le "$jobs" ] || { echo "$0: this machine has $jobs cores" >&2; exit 2; }
  command -v taskset >/dev/null || { echo "$0: --cores needs taskset (util-linux)" >&2; exit 2; }
  confine=(taskset -c "0-$((cores - 1))")
fi

loops=()
stop_loops() {
  [ ${#loops[@]} -gt 0 ] && kill "${loops[@]}" 2>/dev/null
  loops=()
}
trap stop_loops EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
if [ "$busy" = 1 ]; then
  # Each loop also ends by itself once this script is gone, even if the script is killed outright.
  for _ in $(seq "$jobs"); do
    nice -n 15 sh -c "while kill -0 $$ 2>/dev/null; do :; done" &
    loops+=($!)
  done
fi

declare -A failures=()
red=0
failed_list="$build/Testing/Temporary/LastTestsFailed.log"
for run in $(seq "$runs"); do
  rm -f "$failed_list"
  log="$logs/run-$run.log"
  (cd "$build" && "${confine[@]}" ctest --output-on-failure -j "$jobs" "${extra[@]}") >"$log" 2>&1
  status=$?
  names=()
  # Lines are "<number>:<test name>".
  [ -f "$failed_list" ] && mapfile -t names < <(cut -d: -f2- "$failed_list")
  if [ "$status" -ne 0 ] && [ ${#names[@]} -eq 0 ]; then names=("(ctest itself, exit $status)"); fi
  if [ ${#names[@]} -gt 0 ]; then
    red=$((red + 1))
    for name in "${names[@]}"; do failures["$name"]=$((${failures["$name"]:-0} + 1)); done
    echo "run $run of $runs: ${#names[@]} failed (output in $log)"
  else
    echo "run $run of $runs: green"
  fi
done

echo
if [ "$red" -eq 0 ]; then
  echo "all $runs runs green"
  exit 0
fi
echo "$red of $runs runs red; failed tests, with how many runs each failed in:"
for name in "${!failures[@]}"; do printf '%6d  %s\n' "${failures[$name]}" "$name"; done | sort -rn
exit 1
