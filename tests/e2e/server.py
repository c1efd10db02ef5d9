"""Stand-in for app/server.py in the window tests' install folders.

Standard library only. Everything it does is decided by, and reported
through, files in $SORVEK_DATA_DIR/e2e/:

  plan.json       {"runs": [RUN, ...]}: run k follows RUN k (the last one
                  repeats). RUN keys, all optional:
                    "exit": N        exit with status N at once, before READY
                    "delay": S       wait S seconds before listening (after
                                     the run record is written)
                    "ready_then_exit": N  print READY before listening,
                                     then exit with status N: the page's
                                     load finds nothing on the port
                    "ready": false   listen and serve, but never print READY
                    "grandchild": true  start `sleep 600` in the own process
                                     group and write its pid to the run record
                    "detached": true  the same in a new session of its own
                                     (setsid), as "detached" in the record
                    "stderr": TEXT   write TEXT and a line feed to standard error
                    "ping": MODE     how /api/ping answers: a status code,
                                     "hang" (never), "trickle" (200, a byte
                                     every 200 ms) or "redirect" (to itself,
                                     for ever)
                    "before": [[KIND, N], ...]  standard output before READY:
                                     "line" (one line of N bytes) or
                                     "garbage" (N random bytes)
                    "stdout": N      N bytes of output lines after READY;
                                     "stdout-done" in runs.jsonl's folder
                                     when written
                    "stderr_bytes": N  N bytes of lines to standard error
                                     after READY, then the line "the last
                                     error line"
                    "crash": [S, N]  exit with status N S seconds after READY
                    "flood_child": true  a grandchild writing to the inherited
                                     standard output for ever
  runs.jsonl      one record per start: run, pid, pgid, port, shell_pid,
                  token (SORVEK_TOKEN), ...
  requests.jsonl  one record per request but the page's polls of /next:
                  method, path, port, its Cookie and X-Sorvek-Token headers
  events.jsonl    what the page reported (POST /report), one JSON per line
  commands.jsonl  scripts for the page, written by the test; the page polls
                  GET /next and runs the ones added since it loaded

A port it cannot bind ends it with status 2, as the application does.
GET /goto?url=U redirects to U; GET /attachment?name=N answers with a file
to save as N. POST /exit?status=N answers, then ends the
process with status N.
"""
import http.server
import json
import os
import subprocess
import sys
import threading
import time
import urllib.parse

DATA = os.environ.get("SORVEK_DATA_DIR", "")
CTL = os.path.join(DATA, "e2e")
LOCK = threading.Lock()
PLAN = {}

PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>e2e page</title></head>
<body style="background:#202020;color:#e0e0e0">
<p>e2e page on port __PORT__</p>
<script>
(function () {
  var pageId = Math.random().toString(36).slice(2) + "-" + Date.now();
  var count = 0;
  var after = null;

  // Each event is numbered when it happens; the test orders by that number.
  function report(ev) {
    ev.page = pageId;
    ev.n = ++count;
    var body = JSON.stringify(ev);
    var tries = 0;
    function send() {
      return fetch("/report", {method: "POST", body: body}).then(function (r) {
        return r.json();
      }).catch(function () {
        // The server may be restarting: try again for a while.
        if (++tries < 100) return new Promise(function (ok) { setTimeout(ok, 100); }).then(send);
      });
    }
    return send();
  }
  window.report = report;

  // One call of the bound function with the given arguments; its outcome is
  // reported with the tag.
  window.pick = function (tag) {
    var args = Array.prototype.slice.call(arguments, 1);
    var id = window._rpc.nextSeq;  // the number this call gets
    var p = window.sorvekPickFolder.apply(null, args);
    report({type: "called", tag: tag, id: id, argc: args.length});
    p.then(function (v) {
      report({type: "settled", tag: tag, ok: true, value: v, kind: typeof v});
    }, function (e) {
      report({type: "settled", tag: tag, ok: false, value: e, kind: typeof e});
    });
  };

  window.chrome.webview.addEventListener("message", function (e) {
    report({type: "message", data: e.data});
  });
  window.__sorvekServerBack = function () {
    report({type: "back", href: location.href});
  };

  function poll() {
    fetch("/next?after=" + after).then(function (r) { return r.json(); }).then(function (cmds) {
      cmds.forEach(function (c) {
        after = c.index + 1;
        try { (0, eval)(c.js); } catch (e) { report({type: "error", index: c.index, error: String(e)}); }
      });
      setTimeout(poll, 50);
    }, function () { setTimeout(poll, 200); });
  }

  report({type: "load", href: location.href, bound: typeof window.sorvekPickFolder})
    .then(function (answer) { after = answer.after; poll(); });
})();
</script>
</body></html>
"""


def path(name):
    return os.path.join(CTL, name)


def append(name, record):
    with LOCK, open(path(name), "a", encoding="utf-8") as f:
        f.write(json.dumps(record, ensure_ascii=False) + "\n")


def read_lines(name):
    try:
        with open(path(name), encoding="utf-8") as f:
            text = f.read()
    except FileNotFoundError:
        return []
    # A line still being written has no line feed yet.
    return [json.loads(line) for line in text.split("\n")[:-1] if line.strip()]


class Handler(http.server.BaseHTTPRequestHandler):
    def parse_request(self):
        if not super().parse_request():
            return False
        if urllib.parse.urlsplit(self.path).path != "/next":
            append("requests.jsonl", {
                "method": self.command,
                "path": self.path,
                "port": self.server.server_address[1],
                "cookie": self.headers.get_all("Cookie", []),
                "token": self.headers.get_all("X-Sorvek-Token", []),
            })
        return True

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/api/ping":
            self.ping(PLAN.get("ping", 200))
        elif url.path == "/":
            port = str(self.server.server_address[1])
            self.reply(200, "text/html; charset=utf-8", PAGE.replace("__PORT__", port).encode())
        elif url.path == "/sw.js":
            self.reply(200, "text/javascript", b"self.addEventListener('fetch', function () {});")
        elif url.path == "/attachment":
            # A file the browser would save rather than show.
            name = urllib.parse.parse_qs(url.query).get("name", ["file.txt"])[0]
            body = b"attachment body\n"
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Disposition", 'attachment; filename="%s"' % name)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif url.path == "/goto":
            # A redirect, as a sign-in step of the application would send.
            target = urllib.parse.parse_qs(url.query)["url"][0]
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif url.path == "/next":
            after = int(urllib.parse.parse_qs(url.query).get("after", ["0"])[0])
            with LOCK:
                cmds = read_lines("commands.jsonl")
            out = [{"index": i, "js": c["js"]} for i, c in enumerate(cmds) if i >= after]
            self.reply(200, "application/json", json.dumps(out).encode())
        else:
            self.reply(404, "text/plain", b"not here")

    def do_POST(self):
        url = urllib.parse.urlsplit(self.path)
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if url.path == "/report":
            ev = json.loads(body.decode("utf-8"))
            ev["port"] = self.server.server_address[1]
            ev["server_pid"] = os.getpid()
            with LOCK:
                # Commands written after the test has seen this load event
                # are the page's to run.
                after = len(read_lines("commands.jsonl"))
                with open(path("events.jsonl"), "a", encoding="utf-8") as f:
                    f.write(json.dumps(ev, ensure_ascii=False) + "\n")
            self.reply(200, "application/json", json.dumps({"after": after}).encode())
        elif url.path == "/exit":
            status = int(urllib.parse.parse_qs(url.query)["status"][0])
            self.reply(200, "text/plain", b"bye")
            self.wfile.flush()
            os._exit(status)
        else:
            self.reply(404, "text/plain", b"not here")

    def ping(self, mode):
        if mode == "hang":
            time.sleep(600)
        elif mode == "trickle":
            body = b'{"ok":true}'
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            for i in range(len(body)):
                self.wfile.write(body[i:i + 1])
                self.wfile.flush()
                time.sleep(0.2)
        elif mode == "redirect":
            self.send_response(302)
            self.send_header("Location", "/api/ping")
            self.send_header("Content-Length", "0")
            self.end_headers()
        else:
            self.reply(int(mode), "application/json", b"" if int(mode) == 204 else b'{"ok":false}')

    def reply(self, status, kind, body):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        if status != 204:
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, fmt, *args):
        pass


def lines_of(size, word):
    """About size bytes of numbered lines."""
    out, n, total = [], 0, 0
    while total < size:
        line = b"%s %09d %s\n" % (word, n, b"x" * 100)
        out.append(line)
        total += len(line)
        n += 1
    return b"".join(out)


def write_out(stream, size, word):
    block = lines_of(1 << 20, word)
    left = size
    while left > 0:
        piece = block[:left]
        stream.write(piece)
        left -= len(piece)
    stream.flush()


def after_ready(plan):
    if "stdout" in plan:
        write_out(sys.stdout.buffer, plan["stdout"], b"out")
        open(path("stdout-done"), "w").close()
    if "stderr_bytes" in plan:
        write_out(sys.stderr.buffer, plan["stderr_bytes"], b"err")
        sys.stderr.buffer.write(b"the last error line\n")
        sys.stderr.buffer.flush()
    if "crash" in plan:
        time.sleep(plan["crash"][0])
        sys.stdout.flush()
        os._exit(plan["crash"][1])


def main():
    global PLAN
    os.makedirs(CTL, exist_ok=True)
    try:
        with open(path("plan.json"), encoding="utf-8") as f:
            runs = json.load(f)["runs"]
    except FileNotFoundError:
        runs = [{}]
    index = len(read_lines("runs.jsonl"))
    plan = PLAN = runs[min(index, len(runs) - 1)]
    port = int(os.environ["SORVEK_PORT"])
    record = {
        "run": index,
        "pid": os.getpid(),
        "pgid": os.getpgid(0),
        "port": port,
        "shell_pid": int(os.environ.get("SORVEK_SHELL_PID", "0")),
        "token": os.environ.get("SORVEK_TOKEN"),
        "version": os.environ.get("SORVEK_VERSION", ""),
        "data_dir": DATA,
    }
    if plan.get("grandchild"):
        record["grandchild"] = subprocess.Popen(["sleep", "600"], stdin=subprocess.DEVNULL).pid
    if plan.get("detached"):
        record["detached"] = subprocess.Popen(["sleep", "600"], stdin=subprocess.DEVNULL,
                                              start_new_session=True).pid
    if "stderr" in plan:
        print(plan["stderr"], file=sys.stderr, flush=True)
    if "exit" in plan:
        record["exit"] = plan["exit"]
        append("runs.jsonl", record)
        return plan["exit"]
    if "ready_then_exit" in plan:
        record["exit"] = plan["ready_then_exit"]
        append("runs.jsonl", record)
        time.sleep(plan.get("delay", 0))
        sys.stdout.buffer.write(b"READY http://127.0.0.1:%d/\n" % port)
        sys.stdout.buffer.flush()
        return plan["ready_then_exit"]
    if "delay" in plan:
        # The record comes first, so that a test sees the run while it waits.
        append("runs.jsonl", record)
        time.sleep(plan["delay"])
    try:
        httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    except OSError:
        if "delay" in plan:
            return 2
        record["exit"] = 2
        append("runs.jsonl", record)
        return 2
    if plan.get("flood_child"):
        record["flood_child"] = subprocess.Popen(["yes", "grandchild flood"], stdin=subprocess.DEVNULL).pid
    if "delay" not in plan:
        append("runs.jsonl", record)
    out = sys.stdout.buffer
    for kind, size in plan.get("before", []):
        out.write(b"x" * size + b"\n" if kind == "line" else os.urandom(size))
    if plan.get("ready", True):
        out.write(b"starting up\nREADY http://127.0.0.1:%d/\n" % port)
        out.flush()
    threading.Thread(target=after_ready, args=(plan,), daemon=True).start()
    httpd.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
