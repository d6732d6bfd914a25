#!/usr/bin/env bash
# Runs a command under a private X server, session bus, accessibility bus and PulseAudio
# server (with a sine-wave microphone), so tests of the X11, AT-SPI and audio adapters see
# real ones and nothing of the developer's desktop.
set -euo pipefail

if [ "${WENDRIL_IN_X11:-}" != 1 ]; then
  XDG_RUNTIME_DIR=$(mktemp -d)
  chmod 700 "$XDG_RUNTIME_DIR"
  export XDG_RUNTIME_DIR
  # A home of its own: a keyring or sound server the bus starts for a test writes nothing of
  # the developer's.
  export HOME="$XDG_RUNTIME_DIR/home"
  mkdir -p "$HOME"
  unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS PULSE_SERVER DISPLAY
  xvfb=""
  trap '[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null; rm -rf "$XDG_RUNTIME_DIR"' EXIT

  # The server picks a free display itself and says which on a pipe: no number is chosen first and
  # taken later, which another server starting at the same time could take in between.
  cookie=$(mcookie)
  (umask 077 && : >"$XDG_RUNTIME_DIR/server-auth" && : >"$XDG_RUNTIME_DIR/Xauthority")
  # The server takes every cookie of its file, whatever display the entry names.
  xauth -q -f "$XDG_RUNTIME_DIR/server-auth" add :0 . "$cookie"
  mkfifo "$XDG_RUNTIME_DIR/display"
  # -noreset: by default the server resets when its last client leaves, and that reset drops a
  # client that connected meanwhile and is still waiting for its setup answer ("could not connect
  # to display"); here short-lived clients (the bus launcher, xprop, xdotool) come and go just as
  # the program under test connects.
  Xvfb -displayfd 3 -auth "$XDG_RUNTIME_DIR/server-auth" -screen 0 1280x1024x24 -nolisten tcp -noreset \
    3>"$XDG_RUNTIME_DIR/display" 2>"$XDG_RUNTIME_DIR/xvfb.log" &
  xvfb=$!
  number=""
  # Ends with the number, or at once with nothing when the server fails before it gives one.
  read -r -t 60 number <"$XDG_RUNTIME_DIR/display" || true
  if [ -z "$number" ]; then
    echo "with-x11.sh: the X server did not start:" >&2
    cat "$XDG_RUNTIME_DIR/xvfb.log" >&2
    exit 1
  fi
  export DISPLAY=":$number" XAUTHORITY="$XDG_RUNTIME_DIR/Xauthority"
  xauth -q -f "$XAUTHORITY" add "$DISPLAY" . "$cookie"
  status=0
  # Latency checks leave out the time the server itself waited for a CPU.
  WENDRIL_IN_X11=1 WENDRIL_TEST_X_SERVER_PID=$xvfb dbus-run-session -- "$0" "$@" || status=$?
  # A failure that is the X server's own (it died, or refused clients) is told apart here.
  if [ "$status" != 0 ]; then
    if kill -0 "$xvfb" 2>/dev/null; then
      echo "with-x11.sh: the X server on $DISPLAY was still running" >&2
    else
      echo "with-x11.sh: the X server on $DISPLAY had exited" >&2
    fi
    if [ -s "$XDG_RUNTIME_DIR/xvfb.log" ]; then
      echo "with-x11.sh: its log:" >&2
      tail -n 40 "$XDG_RUNTIME_DIR/xvfb.log" >&2
    fi
  fi
  exit $status
fi

# Inside the private display and session bus.
dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1 || true
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
  string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null 2>&1 || true
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export QT_QPA_PLATFORM=xcb

pulse_started=0
if command -v pulseaudio >/dev/null 2>&1; then
  if pulseaudio -D --exit-idle-time=-1 -n --load=module-native-protocol-unix \
      --load="module-sine-source frequency=440 rate=48000" --log-target=stderr 2>/dev/null; then
    pulse_started=1
  fi
fi

status=0
"$@" || status=$?
[ "$pulse_started" = 1 ] && pulseaudio -k 2>/dev/null || true
exit $status
