#!/usr/bin/env bash
# Under tests/support/with-x11.sh: starts the app ready to dictate (a speech model on disk,
# served by the engine host's stand-in recogniser), launches it a second time, which must
# bring the Settings window up, opens the Copy History with its chord, and ends the app with
# SIGTERM: both windows hide when closed, and the app must quit all the same, with status 0.
set -uo pipefail
app="$1"
home=$(mktemp -d)
other=""
trap '[ -n "$other" ] && kill "$other" 2>/dev/null; rm -rf "$home"' EXIT
. "$(dirname "$0")/../support/ready-profile.sh"
ready_profile "$home"
log="$WENDRIL_DATA_DIR/debug-log.json"

"$app" 2>"$home/stderr" &
pid=$!
wait_until() {  # wait_until DESCRIPTION COMMAND...: up to 60 s
  local what="$1"; shift
  for _ in $(seq 1 600); do
    "$@" >/dev/null 2>&1 && return 0
    kill -0 "$pid" 2>/dev/null || { echo "the app ended while waiting for: $what"; cat "$home/stderr"; exit 1; }
    sleep 0.1
  done
  echo "timed out waiting for: $what"; cat "$home/stderr"; exit 1
}
shown() { xwininfo -root -tree | grep -F "\"$1\"" | grep -qv "1x1+"; }

wait_until "ready" grep -q "Hotkey monitor event tap started" "$log"
"$app" >"$home/second" 2>&1 || { echo "the second launch failed"; cat "$home/second"; exit 1; }
wait_until "the Settings window" shown "Wendril Settings"
# Right Super + H, sent as explicit key codes (xdotool's key names press both Super keys), while
# another program has the focus, as chords are pressed. Keys a Qt window gets go to the
# accessibility registry first, and Qt keeps a copy of each until it answers (up to 0.1 s): a quit
# sooner leaves those copies unfreed, a leak in Qt that is not what this checks.
xterm -geometry 20x2+0+0 -e sleep 600 &
other=$!
wait_until "another program's window" xdotool search --onlyvisible --class xterm
focus_other() { xdotool windowfocus --sync "$(xdotool search --onlyvisible --class xterm | head -n 1)"; }
focus_other
xdotool keydown 134 keydown 43
wait_until "the Copy History window" shown "Copy History"
# The Copy History took the focus as it showed.
focus_other
xdotool keyup 43 keyup 134

kill -TERM "$pid"
for _ in $(seq 1 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then echo "SIGTERM did not end the app within 15 s"; kill -9 "$pid"; exit 1; fi
wait "$pid"
status=$?
cat "$home/stderr"
[ "$status" -eq 0 ] || { echo "exit status $status"; exit 1; }
if grep -qE "AddressSanitizer|runtime error" "$home/stderr"; then echo "memory errors on the way out"; exit 1; fi
echo "a second launch showed the Settings, and SIGTERM quit with Settings and Copy History open"
