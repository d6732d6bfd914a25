#!/usr/bin/env bash
# Starts the app (under tests/support/with-x11.sh: a display with no tray), waits until its
# first showing has run, checks that it stays up, sends SIGTERM and expects a clean exit 0.
set -uo pipefail
app="$1"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export WENDRIL_DATA_DIR="$home/data" XDG_CONFIG_HOME="$home/config"

"$app" 2>"$home/stderr" &
pid=$!
# The first showing of a fresh install asks for the setup window, which the log records.
for _ in $(seq 1 300); do
  grep -q "setup window" "$WENDRIL_DATA_DIR/debug-log.json" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if ! kill -0 "$pid" 2>/dev/null; then
  echo "the app did not stay up"; cat "$home/stderr"; exit 1
fi
grep -q "setup window" "$WENDRIL_DATA_DIR/debug-log.json" || { echo "no first showing"; exit 1; }
kill -TERM "$pid"
wait "$pid"
status=$?
cat "$home/stderr"
if [ "$status" -ne 0 ]; then echo "exit status $status"; exit 1; fi
if grep -qiE "error|AddressSanitizer|runtime error" "$home/stderr"; then echo "errors on stderr"; exit 1; fi
echo "started, stayed up and quit cleanly"
