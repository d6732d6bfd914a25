#!/usr/bin/env bash
# By hand: how long SIGTERM takes to end the app, side by side for two builds on one machine, in
# three states: idle, during a dictation (the chord just released, the words under way), and with
# the cleanup model loaded (the tests' tiny GGUF, which the engine host really loads). Each round
# runs every state for both builds, the order of the builds alternating. Prints each quit, then the
# median, least and most per build and state, and where the seconds of the last quit of each went
# (the debug log's lines after SIGTERM, with their times). Nothing here is timed against a limit.
#
#   bench/quit-side-by-side.sh OLD_APP NEW_APP [ROUNDS] [GGUF_WRITER]
#     ROUNDS: default 5; GGUF_WRITER: default build/bench/tiny_gguf_writer, else build-test's
#
# Two builds to compare, each with `make build`'s flags:
#   git worktree add ../old 9a36811 && cmake -S ../old -B ../old/build -G Ninja \
#     -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWENDRIL_BUILD_TESTS=OFF -DWENDRIL_BUILD_BENCH=OFF \
#     && cmake --build ../old/build --target wendril
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
[ "${WENDRIL_IN_X11:-}" = 1 ] || exec "$top/tests/support/with-x11.sh" "$0" "$@"
old=${1:?usage: quit-side-by-side.sh OLD_APP NEW_APP [ROUNDS] [GGUF_WRITER]}
new=${2:?usage: quit-side-by-side.sh OLD_APP NEW_APP [ROUNDS] [GGUF_WRITER]}
rounds=${3:-5}
writer=${4:-}
if [ -z "$writer" ]; then
  for w in "$top/build/bench/tiny_gguf_writer" "$top/build-test/bench/tiny_gguf_writer"; do
    [ -x "$w" ] && writer=$w && break
  done
fi
[ -x "$writer" ] || { echo "no tiny_gguf_writer: build the target tiny_gguf_writer"; exit 1; }
. "$top/tests/support/ready-profile.sh"
results=$(mktemp)
scratch=$(mktemp -d)
trap 'rm -rf "$results" "$scratch"' EXIT
model="$scratch/tiny.gguf"
"$writer" "$model" || exit 1

log_has() { grep -q "$2" "$1" 2>/dev/null; }
wait_for_log() {  # LOG TEXT PID: up to 180 s
  for _ in $(seq 1 1800); do
    log_has "$1" "$2" && return 0
    kill -0 "$3" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
# Engine hosts (or anything else) of this run still alive: their environment names the data folder.
leftovers() {
  local n=0
  for e in /proc/[0-9]*/environ; do
    tr '\0' '\n' <"$e" 2>/dev/null | grep -qx "WENDRIL_DATA_DIR=$1" && n=$((n + 1))
  done
  echo "$n"
}

quit_once() {  # LABEL APP STATE
  local label=$1 app=$2 state=$3 home
  home=$(mktemp -d -p "$scratch")
  ready_profile "$home"
  if [ "$state" = cleanup ]; then
    printf 'cleanupEnabled=true\nselectedCleanupModelKind=custom\ncustomCleanupModelPath=%s\n' "$model" \
      >>"$XDG_CONFIG_HOME/Wendril/Wendril.ini"
    sed -i '/^cleanupEnabled=false$/d' "$XDG_CONFIG_HOME/Wendril/Wendril.ini"
  fi
  local log="$WENDRIL_DATA_DIR/debug-log.json"
  "$app" >"$home/stdout" 2>"$home/stderr" &
  local pid=$!
  if ! wait_for_log "$log" "Hotkey monitor event tap started" "$pid" ||
     { [ "$state" = cleanup ] && ! wait_for_log "$log" "Local cleanup model ready" "$pid"; }; then
    echo "$label $state: the app did not get ready"; tail -3 "$home/stderr"
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
    return
  fi
  # The stand-in recogniser's load ends well within it.
  sleep 1
  if [ "$state" = dictation ]; then
    xdotool keydown Super_R keydown Alt_R
    sleep 1
    xdotool keyup Alt_R keyup Super_R
    sleep 0.05
  fi
  local t0 t1 status
  t0=$(date +%s.%N)
  kill -TERM "$pid"
  wait "$pid"
  status=$?
  t1=$(date +%s.%N)
  local seconds
  seconds=$(python3 -c "print(f'{$t1 - $t0:.3f}')")
  sleep 0.2
  echo "$label $state $seconds $status $(leftovers "$WENDRIL_DATA_DIR")" >>"$results"
  echo "$label $state: ${seconds} s, exit $status, processes left $(leftovers "$WENDRIL_DATA_DIR")"
  python3 - "$log" "$t0" "$label $state" >"$scratch/where-$label-$state" <<'PY'
import json, sys
entries = json.load(open(sys.argv[1]))
t0 = float(sys.argv[2])
print(f"  {sys.argv[3]}: the log after SIGTERM")
for e in entries:
    ts = e.get("timestamp")
    if not isinstance(ts, (int, float)):
        continue
    when = ts + 978307200  # the log's times count from 2001-01-01
    if when >= t0 - 0.01:
        print(f"    +{when - t0:6.3f} s  {e.get('message')}")
PY
  rm -rf "$home"
}

for round in $(seq 1 "$rounds"); do
  for state in idle dictation cleanup; do
    if [ $((round % 2)) -eq 1 ]; then order="old new"; else order="new old"; fi
    for label in $order; do
      if [ "$label" = old ]; then quit_once old "$old" "$state"; else quit_once new "$new" "$state"; fi
    done
  done
done

echo
echo "SIGTERM to exit, seconds (median, least, most; exits other than 0; runs with processes left)"
python3 - "$results" <<'PY'
import statistics, sys
rows = [l.split() for l in open(sys.argv[1]) if l.strip()]
for state in ("idle", "dictation", "cleanup"):
    for label in ("old", "new"):
        xs = [float(r[2]) for r in rows if r[0] == label and r[1] == state]
        if not xs:
            continue
        bad = sum(1 for r in rows if r[0] == label and r[1] == state and r[3] != "0")
        left = sum(1 for r in rows if r[0] == label and r[1] == state and r[4] != "0")
        print(f"  {state:9} {label}: {statistics.median(xs):6.3f} {min(xs):6.3f} {max(xs):6.3f}  "
              f"(n={len(xs)}, failed exits {bad}, left processes {left})")
PY
echo
cat "$scratch"/where-* 2>/dev/null
