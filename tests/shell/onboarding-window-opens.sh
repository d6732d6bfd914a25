#!/usr/bin/env bash
# Starts the app as a new user (under tests/support/with-x11.sh) and expects its setup window,
# titled "Wendril", on the display (a sanitizer build on a loaded machine may take a while);
# then quits it with SIGTERM.
set -uo pipefail
app="$1"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export WENDRIL_DATA_DIR="$home/data" XDG_CONFIG_HOME="$home/config"

"$app" 2>"$home/stderr" &
pid=$!
found=0
for _ in $(seq 1 900); do
  if xwininfo -root -tree 2>/dev/null | grep -q '"Wendril"'; then found=1; break; fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -TERM "$pid" 2>/dev/null
wait "$pid"
status=$?
if [ "$found" != 1 ]; then echo "no setup window appeared"; cat "$home/stderr"; exit 1; fi
if [ "$status" -ne 0 ]; then echo "exit status $status"; cat "$home/stderr"; exit 1; fi
echo "the setup window opened"
