# Sourced by scripts that start the app as a user who has finished setting it up. ready_profile DIR
# makes DIR's data and config folders the app's, with a speech model on disk that the engine host's
# stand-in recogniser serves.
ready_profile() {
  export WENDRIL_DATA_DIR="$1/data" XDG_CONFIG_HOME="$1/config" WENDRIL_STAND_IN_RECOGNIZER='{}'
  local model="$WENDRIL_DATA_DIR/whisper-models/models/openai/whisper-small.en"
  mkdir -p "$model" "$XDG_CONFIG_HOME/Wendril"
  for f in small.en-encoder.int8.onnx small.en-decoder.int8.onnx small.en-tokens.txt; do echo stand-in >"$model/$f"; done
  printf '[General]\nonboardingCompleted=true\ncleanupEnabled=false\n' >"$XDG_CONFIG_HOME/Wendril/Wendril.ini"
}
# app_gets_ready LOG: until the app's debug log LOG says its hotkeys are ready, for 3 minutes at
# the most; whether it did.
app_gets_ready() {
  for _ in $(seq 1 1800); do
    grep -q "Hotkey monitor event tap started" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
