# Sourced by scripts that stop the private sound server (tests/support/with-x11.sh's) under a
# running app. stopped_server_profile makes a ready profile in a fresh folder $home ($log is its
# debug log); on exit, whatever ended the script, the server runs again and the folder goes.
. "$(dirname "${BASH_SOURCE[0]}")/ready-profile.sh"
stopped_server_profile() {
  home=$(mktemp -d)
  pulse=""
  trap 'resume_sound_server; rm -rf "$home"' EXIT
  ready_profile "$home"
  log="$WENDRIL_DATA_DIR/debug-log.json"
}
stop_sound_server() {
  pulse=$(cat "$XDG_RUNTIME_DIR/pulse/pid")
  kill -STOP "$pulse"
}
resume_sound_server() {
  if [ -n "$pulse" ]; then kill -CONT "$pulse" 2>/dev/null; fi
  pulse=""
}
