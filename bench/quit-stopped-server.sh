#!/usr/bin/env bash
# By hand: a quit while the sound server is stopped. The app (stand-in recogniser) gets ready and
# dictates once; then the private server (tests/support/with-x11.sh's) is stopped (SIGSTOP) for
# 40 s and the app is sent SIGTERM at once ("idle"), or after a chord pressed while the server
# is stopped ("chord"). Prints how long the quit took, the exit status, the log's last lines and
# any sanitizer report. Nothing here is timed against a limit.
#
#   bench/quit-stopped-server.sh [APP] [idle|chord]   (default: build/src/wendril idle)
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
[ "${WENDRIL_IN_X11:-}" = 1 ] || exec "$top/tests/support/with-x11.sh" "$0" "$@"
app=${1:-$top/build/src/wendril}
mode=${2:-idle}
. "$top/tests/support/stopped-sound-server.sh"
stopped_server_profile
"$app" >"$home/stdout" 2>"$home/stderr" &
app_pid=$!
if ! app_gets_ready "$log"; then
  echo "the app did not get ready"
  tail -5 "$home/stderr"
  kill "$app_pid"
  exit 1
fi
sleep 1
xdotool keydown Super_R keydown Alt_R
sleep 1
xdotool keyup Alt_R keyup Super_R
sleep 3
stop_sound_server
stopped=$(date +%s.%N)
if [ "$mode" = chord ]; then
  xdotool keydown Super_R keydown Alt_R
  sleep 1
  xdotool keyup Alt_R keyup Super_R
  sleep 0.5
fi
t0=$(date +%s.%N)
kill -TERM "$app_pid"
wait "$app_pid"
status=$?
t1=$(date +%s.%N)
# The server stays stopped for its 40 s whatever the app did.
rest=$(python3 -c "print(max(0, 40 - ($t1 - $stopped)))")
sleep "$rest"
resume_sound_server
echo "mode=$mode exit=$status quit_seconds=$(python3 -c "print(round($t1 - $t0, 3))")"
grep -E "AddressSanitizer|LeakSanitizer|runtime error|ThreadSanitizer" "$home/stderr" | head -5
python3 - "$log" <<'PY'
import json, sys
for e in json.load(open(sys.argv[1]))[-14:]:
    print(" log:", e.get("message"))
PY
