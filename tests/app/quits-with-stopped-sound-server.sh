#!/usr/bin/env bash
# A quit while the sound server is stopped (SIGSTOP, as a hung server is): the chord is pressed and
# released, so a recording start or stop waits on the server, then the app gets SIGTERM. The quit
# gives up on the dictation, ends what waits on the server and exits 0 with no sanitizer report;
# the log's last lines are in the order things happened, so no "Recording started." comes after
# the quit gave up. Run under tests/support/with-x11.sh (its private PulseAudio server).
set -uo pipefail
app="$1"
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/support/stopped-sound-server.sh"
stopped_server_profile
# The debug log is written as it goes; its file is read here.
log_lines() { python3 -c 'import json,sys; [print(e.get("message")) for e in json.load(open(sys.argv[1]))]' "$log" 2>/dev/null; }
wait_for() {  # TEXT [COUNT]: until the log holds TEXT COUNT times, the app up
  for _ in $(seq 1 1800); do
    [ "$(log_lines | grep -cF -- "$1")" -ge "${2:-1}" ] && return 0
    kill -0 "$app_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
"$app" >"$home/stdout" 2>"$home/stderr" &
app_pid=$!
if ! wait_for "Hotkey monitor event tap started"; then
  echo "the app did not get ready"; tail -20 "$home/stderr"; kill "$app_pid"; exit 1
fi
# One dictation with the server running, so the recorder holds a stream as it does after use.
xdotool keydown Super_R keydown Alt_R
wait_for "Recording started." || { echo "the first recording did not start"; exit 1; }
xdotool keyup Alt_R keyup Super_R
wait_for "The microphone gave" || { echo "the first recording did not stop"; exit 1; }
stop_sound_server
# The chord again with the server stopped: a press and its release.
xdotool keydown Super_R keydown Alt_R keyup Alt_R keyup Super_R
kill -TERM "$app_pid"
wait "$app_pid"
status=$?
resume_sound_server

failed=0
if [ "$status" -ne 0 ]; then echo "exit status $status"; failed=1; fi
if grep -qE "AddressSanitizer|LeakSanitizer|runtime error" "$home/stderr"; then
  echo "a sanitizer report:"; grep -A30 -E "AddressSanitizer|LeakSanitizer|runtime error" "$home/stderr" | head -60
  failed=1
fi
lines=$(log_lines)
gave_up=$(grep -nE "quitting without its paste|quitting anyway" <<<"$lines" | tail -1 | cut -d: -f1)
if [ -z "$gave_up" ]; then
  # The server stop came too late to hold the dictation: nothing of what this test is about.
  grep -q "Recording" <<<"$lines" || { echo "no recording"; failed=1; }
else
  after=$(tail -n "+$((gave_up + 1))" <<<"$lines")
  if grep -qE "^Recording started\.|^Recording stopped\.|^The microphone gave|^Recording could not start" <<<"$after"; then
    echo "the dictation went on after the quit gave up on it:"; echo "$after"; failed=1
  fi
fi
if [ "$failed" -ne 0 ]; then
  echo "the log's last lines:"; tail -n 15 <<<"$lines"
  exit 1
fi
echo "quit with the sound server stopped: exit 0, no sanitizer report, the log in order"
