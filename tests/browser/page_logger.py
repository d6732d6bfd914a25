#!/usr/bin/python3
"""Serves the browser tests' page on 127.0.0.1 and prints what the page reports, one JSON object a
line ({"what": ..., "v": ...}) on stdout. Its first line is "PORT <n>", the port it took.

The page has a textarea (area), a password input (pw) and a contenteditable div (rich).
?focus=ID focuses that field; &listen=1 adds a paste listener on the document, which keeps the page
busy for &busy=MS milliseconds after it read. &name=N names the page: its title ends in N, and each
of its reports carries "w": N. A line "busy N MS" on stdin keeps page N's main thread busy (a loop)
for MS milliseconds, from within a tenth of a second. Reported:
  loaded    once the page's script has run
  painted   once a frame of the page has been drawn (input before that may be dropped)
  focus     "ID" while the window has the focus on field ID, "" otherwise; on every change
  key       each key pressed in the page, with its modifiers ("Control+v")
  area, pw, rich   the field's value (rich: its text as it shows) whenever it changes
  paste     what a paste event saw: {"text": text/plain, "html": text/html}
  busy      true once the page's busy loop has begun (said before it begins), false once it ended
"""
import http.server
import json
import sys
import threading
import urllib.parse

PAGE = b"""<!doctype html>
<html><head><meta charset="utf-8"><title>Wendril paste page</title></head><body>
<textarea id="area" rows="4" cols="60"></textarea><br>
<input id="pw" type="password" size="40" autocomplete="off"><br>
<div id="rich" contenteditable="true" style="white-space:pre-wrap;border:1px solid #888;min-height:60px;width:500px"></div>
<script>
const query = new URLSearchParams(location.search);
const name = query.get('name') || '';
if (name) document.title += ' ' + name;
const report = (what, v) => JSON.stringify(name ? {what, v, w: name} : {what, v});
// One at a time, in order: the test reads the lines in the order things happened.
let queue = Promise.resolve();
const post = (what, v) => {
  queue = queue.then(() => fetch('/log', {method: 'POST', body: report(what, v)})).catch(() => {});
};
if (name) {
  // A heavy script's way: the main thread runs without a break for the time it was told.
  setInterval(() => {
    fetch('/busy?w=' + encodeURIComponent(name), {cache: 'no-store'}).then(r => r.text()).then(ms => {
      if (!(Number(ms) > 0)) return;
      // Said before the loop begins, and answered while the main thread is held.
      const request = new XMLHttpRequest();
      request.open('POST', '/log', false);
      request.send(report('busy', true));
      const until = Date.now() + Number(ms);
      while (Date.now() < until) {}
      post('busy', false);
    }).catch(() => {});
  }, 100);
}
if (query.get('listen')) {
  document.addEventListener('paste', e => {
    post('paste', {text: e.clipboardData.getData('text/plain'), html: e.clipboardData.getData('text/html')});
    // A heavy page's listener: the browser reads again for its editor only once it returns.
    const until = Date.now() + Number(query.get('busy') || 0);
    while (Date.now() < until) {}
  });
}
const focusID = query.get('focus');
if (focusID) document.getElementById(focusID).focus();
post('loaded', location.search);
requestAnimationFrame(() => setTimeout(() => post('painted', true), 0));
document.addEventListener('keydown', e => post('key',
    (e.ctrlKey ? 'Control+' : '') + (e.shiftKey ? 'Shift+' : '') + (e.altKey ? 'Alt+' : '') + e.key), true);
const state = () => ({
  focus: document.hasFocus() && document.activeElement ? document.activeElement.id : '',
  area: document.getElementById('area').value,
  pw: document.getElementById('pw').value,
  rich: document.getElementById('rich').innerText,
});
let last = {};
setInterval(() => {
  const now = state();
  for (const key in now) if (now[key] !== last[key]) post(key, now[key]);
  last = now;
}, 100);
</script></body></html>"""


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path.startswith("/busy?"):
            name = urllib.parse.parse_qs(self.path[len("/busy?"):]).get("w", [""])[0]
            with lock:
                body = str(busy.pop(name, 0)).encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Cache-Control", "no-store")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if not self.path.startswith("/?") and self.path != "/":
            self.send_response(404)
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(PAGE)))
        self.end_headers()
        self.wfile.write(PAGE)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        print(json.dumps(json.loads(body)), flush=True)
        self.send_response(204)
        self.end_headers()

    def log_message(self, *_):
        pass


# Page name -> milliseconds it is to be busy, until the page has asked.
busy = {}
lock = threading.Lock()


def commands():
    for line in sys.stdin:
        words = line.split()
        if len(words) == 3 and words[0] == "busy":
            with lock:
                busy[words[1]] = int(words[2])


threading.Thread(target=commands, daemon=True).start()
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()
