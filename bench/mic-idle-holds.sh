#!/usr/bin/env bash
# By hand: holds after idle gaps on a desktop whose microphone never suspends. The private sound
# server (tests/support/with-x11.sh's, with no suspend module) gets a null sink whose monitor is
# remapped as the default source; a player loops speech into the sink and plays a short clip
# every 17 s (each a new playback stream, as a desktop's notifications are). The app, with the
# stand-in recogniser, dictates into an xterm: one hold after start-up, then one 2 s hold after
# each idle gap. Prints the app's line per hold ("The microphone gave … s of audio for a … s
# hold"), what reached the xterm, and any sanitizer report. Nothing here is timed against a limit.
#
#   bench/mic-idle-holds.sh [APP] [GAP_SECONDS...]   (default: build/src/wendril, gaps 70 300)
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
[ "${WENDRIL_IN_X11:-}" = 1 ] || exec "$top/tests/support/with-x11.sh" "$0" "$@"
app=${1:-$top/build/src/wendril}
shift || true
gaps=("$@")
[ ${#gaps[@]} -gt 0 ] || gaps=(70 300)
home=$(mktemp -d)
pids=()
cleanup() {
  [ ${#pids[@]} -gt 0 ] && kill "${pids[@]}" 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT
. "$top/tests/support/ready-profile.sh"
ready_profile "$home"
pactl load-module module-null-sink sink_name=desk_speaker >/dev/null
pactl load-module module-remap-source master=desk_speaker.monitor source_name=desk_mic >/dev/null
pactl set-default-source desk_mic
echo "server modules: $(pactl list short modules | awk '{print $2}' | tr '\n' ' ')"
espeak-ng -w "$home/speech.wav" "the quick brown fox jumps over the lazy dog while the player keeps on talking about the weather" 2>/dev/null
espeak-ng -w "$home/clip.wav" "ping" 2>/dev/null
(while :; do paplay --device=desk_speaker "$home/speech.wav"; done) &
pids+=($!)
(while :; do sleep 17; paplay --device=desk_speaker "$home/clip.wav"; done) &
pids+=($!)
xterm -geometry 80x10+0+0 -e sh -c "stty -icanon; cat > $home/out.txt" &
term=$!
pids+=($term)
sleep 2
"$app" >"$home/stdout" 2>"$home/stderr" &
app_pid=$!
log="$WENDRIL_DATA_DIR/debug-log.json"
if ! app_gets_ready "$log"; then
  echo "the app did not get ready"
  tail "$home/stderr"
  kill "$app_pid"
  exit 1
fi
hold() {
  wid=$(xdotool search --pid "$term" | head -1)
  [ -n "$wid" ] && xdotool windowfocus --sync "$wid" 2>/dev/null
  xdotool keydown Super_R keydown Alt_R
  sleep 2
  xdotool keyup Alt_R keyup Super_R
}
sleep 3
hold # a first dictation, as after start-up
sleep 6
for g in "${gaps[@]}"; do
  echo "idle $g s"
  sleep "$g"
  hold
  sleep 8
  echo "  typed so far: $(wc -c <"$home/out.txt") bytes"
done
python3 - "$log" <<'PY'
import json, sys
for e in json.load(open(sys.argv[1])):
    m = e.get("message", "")
    if m.startswith("The microphone gave") or "stream" in m:
        print(" log:", e.get("date", ""), m)
PY
echo "typed: $(cat "$home/out.txt")"
grep -E "PulseAudioEngine" "$home/stdout" | tail -5
kill -TERM "$app_pid"
wait "$app_pid"
echo "app exit $?"
# A sanitizer's report, if any; finding none is no failure.
grep -E "AddressSanitizer|LeakSanitizer|runtime error" "$home/stderr" | head -3 || true
