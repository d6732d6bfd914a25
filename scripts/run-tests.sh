#!/usr/bin/env bash
# Runs the suite built in $1 at `ctest -j $2`, as `make test` does. A CI log is often read only by
# its end: the padding ctest puts after each name is cut short, and when a test fails, what each
# failing row said is printed again last, briefly, after ctest's own summary.
#   scripts/run-tests.sh BUILD_DIR JOBS
set -uo pipefail

build="$1"
jobs="$2"
cd "$build" || exit 2
log="$PWD/Testing/ctest-output.log"
mkdir -p Testing
ctest --output-on-failure -j "$jobs" 2>&1 | tee "$log" | sed -u -E 's/ \.{4,} / ... /'
status=${PIPESTATUS[0]}
[ "$status" = 0 ] && exit 0

# Each failure's own lines: the failed rows, what each assertion said, and the logs a fixture
# prints for a failed row, each cut to its first lines.
echo
echo "==== What the failing tests said (the whole output is above, and in $log) ===="
awk '
  /^\[  FAILED  \]/ && !/ listed below:/ { keep = 0; print; next }
  /^\[ / { keep = 0; next }
  /: Failure$/ { keep = 8; print "--"; print; next }
  /^The paster.s log:$|^What the page saw:$/ { keep = 25; print "--"; print; next }
  keep > 0 { print; keep--; next }
' "$log" | head -n 200
exit "$status"
