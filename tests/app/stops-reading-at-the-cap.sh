#!/usr/bin/env bash
# Starts the real app (under tests/support/with-x11.sh) with its update feed at a local server that
# sends a body with no length and no end, as fast as the app takes it, until the app goes (or
# 256 MB or 60 seconds have gone). The feed check, 15 seconds after the start, must end its
# connection at the 1 MB cap: the server counts what it sent, which stays within what the read
# buffer and the socket buffers hold past the cap, and sees the connection closed.
set -uo pipefail
app="$1"
home=$(mktemp -d)
trap 'kill "${server:-}" "${pid:-}" 2>/dev/null; rm -rf "$home"' EXIT
mkdir -p "$home/data" "$home/config/Wendril" "$home/run"
chmod 700 "$home/data" "$home/config" "$home/config/Wendril" "$home/run"

cat >"$home/endless.py" <<'PY'
import http.server, sys, time
class Endless(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_GET(self):
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        piece = b"x" * 65536
        chunk = b"%x\r\n" % len(piece) + piece + b"\r\n"
        sent, start, ended = 0, time.time(), "its own bound"
        try:
            while sent < (256 << 20) and time.time() - start < 60:
                self.wfile.write(chunk)
                sent += len(piece)
        except OSError:
            ended = "the client going"
        with open(sys.argv[2], "w") as report:
            report.write("%d %s\n" % (sent, ended))
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Endless)
with open(sys.argv[1], "w") as port:
    port.write("%d\n" % server.server_address[1])
server.serve_forever()
PY
python3 "$home/endless.py" "$home/port" "$home/report" &
server=$!
for _ in $(seq 1 100); do [ -s "$home/port" ] && break; sleep 0.1; done
[ -s "$home/port" ] || { echo "the local server did not start"; exit 1; }
printf '[General]\nonboardingCompleted=true\ncleanupEnabled=false\nupdateFeedURL=http://127.0.0.1:%s/appcast.xml\n' \
  "$(cat "$home/port")" >"$home/config/Wendril/Wendril.ini"

WENDRIL_DATA_DIR="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run" "$app" 2>"$home/stderr" &
pid=$!
for _ in $(seq 1 900); do
  [ -s "$home/report" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -TERM "$pid" 2>/dev/null
wait "$pid"
status=$?
pid=
failed=0
[ -s "$home/report" ] || { echo "the feed was never fetched, or never ended"; cat "$home/stderr"; exit 1; }
read -r sent ended <"$home/report"
echo "the server sent $sent bytes, ended by $ended"
[ "$ended" = "the client going" ] || { echo "the connection was not closed"; failed=1; }
# What the app read (the cap), what waits in Qt's read buffer (4 MiB) and in this machine's socket
# buffers, which the kernel grows to a maximum of its own (net.ipv4.tcp_rmem and tcp_wmem, or twice
# net.core's), and the piece being written.
largest() { awk '{ print $NF }' "$1"; }
receive=$(largest /proc/sys/net/ipv4/tcp_rmem); core=$((2 * $(largest /proc/sys/net/core/rmem_max)))
[ "$core" -gt "$receive" ] && receive=$core
send=$(largest /proc/sys/net/ipv4/tcp_wmem); core=$((2 * $(largest /proc/sys/net/core/wmem_max)))
[ "$core" -gt "$send" ] && send=$core
bound=$(((1 << 20) + (4 << 20) + receive + send + (1 << 20)))
[ "$sent" -lt "$bound" ] || { echo "read on far past the 1 MB cap (bound $bound)"; failed=1; }
grep -q "The update feed is larger than 1 MB; it was not read." "$home/stderr" ||
  { echo "the app did not say why"; failed=1; }
[ "$status" -eq 0 ] || { echo "exit status $status"; failed=1; }
grep -qE "AddressSanitizer|runtime error" "$home/stderr" && { echo "sanitizer report"; failed=1; }
exit "$failed"
