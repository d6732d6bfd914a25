#!/usr/bin/env bash
# Starts the real app (under tests/support/with-x11.sh) over what an older version left behind:
# folders and a settings file open to every user, and a value whose quote was never closed ahead
# of a later group. After a start and a SIGTERM, the folders and files are the user's alone, the
# later group is still there, and the settings file as it was is kept beside it.
set -uo pipefail
app="$1"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export WENDRIL_DATA_DIR="$home/data" XDG_CONFIG_HOME="$home/config"
mkdir -p "$WENDRIL_DATA_DIR" "$XDG_CONFIG_HOME/Wendril"
chmod 755 "$WENDRIL_DATA_DIR" "$XDG_CONFIG_HOME/Wendril"
settings="$XDG_CONFIG_HOME/Wendril/Wendril.ini"
printf '[General]\ncleanupPrompt="Rewrite this\nspeechModel=openai_whisper-tiny.en\n\n[vocabulary]\nword=kept\n' >"$settings"
chmod 644 "$settings"
original=$(cat "$settings")

"$app" 2>"$home/stderr" &
pid=$!
# A fresh install's first showing asks for the setup window, which the log records.
for _ in $(seq 1 300); do
  grep -q "setup window" "$WENDRIL_DATA_DIR/debug-log.json" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null || { echo "the app did not stay up"; cat "$home/stderr"; exit 1; }
echo "up; stopping"; kill -TERM "$pid"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || { echo "exit status $status"; cat "$home/stderr"; exit 1; }

failed=0
fail() { echo "$1"; failed=1; }
open=$(find "$WENDRIL_DATA_DIR" "$XDG_CONFIG_HOME/Wendril" -perm /077 -printf '%m %p\n')
[ -z "$open" ] || fail "open to other users: $open"
grep -q '^\[vocabulary\]$' "$settings" && grep -q '^word=kept$' "$settings" || fail "the later group was lost"
kept=$(ls "$XDG_CONFIG_HOME/Wendril"/Wendril.damaged-*.ini 2>/dev/null | head -n 1)
[ -n "$kept" ] || fail "the damaged settings file was not kept"
[ -z "$kept" ] || [ "$(cat "$kept")" = "$original" ] || fail "the kept settings file differs from the original"
grep -q "kept as Wendril.damaged-" "$WENDRIL_DATA_DIR/debug-log.json" || fail "the debug log does not say where"
[ "$failed" -eq 0 ] || { cat "$settings"; exit 1; }
echo "the files are whole and the user's alone"
