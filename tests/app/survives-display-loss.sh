#!/usr/bin/env bash
# Starts the app ready to dictate (a speech model on disk, served by the engine host's stand-in
# recogniser) on an X server of its own, lets it record a clipboard copy, kills the X server
# under it and expects an exit without a crash, with the copy history and the log intact.
set -uo pipefail
app="$1"
home=$(mktemp -d)
xpid=""
cleanup() { [ -n "$xpid" ] && kill -9 "$xpid" 2>/dev/null; rm -rf "$home"; }
trap cleanup EXIT
. "$(dirname "$0")/../support/ready-profile.sh"
ready_profile "$home"

wait_for() {  # wait_for FILE PATTERN: up to 60 s
  for _ in $(seq 1 600); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$home/display" 2>/dev/null &
xpid=$!
for _ in $(seq 1 100); do [ -s "$home/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$home/display")"

"$app" 2>"$home/stderr" &
pid=$!
log="$WENDRIL_DATA_DIR/debug-log.json"
wait_for "$log" "Hotkey monitor event tap started" || { echo "the app did not get ready"; cat "$home/stderr"; exit 1; }
echo "words worth keeping" | xclip -selection clipboard
history="$WENDRIL_DATA_DIR/copy-history.json"
wait_for "$history" "words worth keeping" || { echo "the copy was not recorded"; exit 1; }

kill -9 "$xpid"
xpid=""
wait "$pid"
status=$?
cat "$home/stderr"
if [ "$status" -ge 128 ]; then echo "the app died of signal $((status - 128))"; exit 1; fi
if grep -qE "AddressSanitizer|runtime error" "$home/stderr"; then echo "memory errors on the way out"; exit 1; fi
python3 -c 'import json,sys; json.load(open(sys.argv[1]))' "$history" || { echo "the copy history is damaged"; exit 1; }
grep -q "words worth keeping" "$history" || { echo "the copy history lost its entry"; exit 1; }
grep -q "The display connection was lost" "$log" || { echo "the loss was not logged"; exit 1; }
echo "the display went away and the app quit cleanly (status $status) with its stores intact"
