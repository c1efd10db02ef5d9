"""Stand-in for app/server.py in the window tests' install folders.

Standard library only. Everything it does is decided by, and reported
through, files in $SORVEK_DATA_DIR/e2e/:

  plan.json       {"runs": [RUN, ...]}: run k follows RUN k (the last one
                  repeats). RUN keys, all optional:
                    "exit": N        exit with status N at once, before READY
                    "ready": false   listen and serve, but never print READY
                    "grandchild": true  start `sleep 600` in the own process
                                     group and write its pid to the run record
                    "detached": true  the same in a new session of its own
                                     (setsid), as "detached" in the record
                    "stderr": TEXT   write TEXT and a line feed to standard error
  runs.jsonl      one record per start: run, pid, pgid, port, shell_pid, ...
  events.jsonl    what the page reported (POST /report), one JSON per line
  commands.jsonl  scripts for the page, written by the test; the page polls
                  GET /next and runs the ones added since it loaded

GET /goto?url=U redirects to U. POST /exit?status=N answers, then ends the
process with status N.
"""
import http.server
import json
import os
import subprocess
import sys
import threading
import urllib.parse

DATA = os.environ.get("SORVEK_DATA_DIR", "")
CTL = os.path.join(DATA, "e2e")
LOCK = threading.Lock()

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
    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/api/ping":
            self.reply(200, "application/json", b'{"ok":true}')
        elif url.path == "/":
            port = str(self.server.server_address[1])
            self.reply(200, "text/html; charset=utf-8", PAGE.replace("__PORT__", port).encode())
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

    def reply(self, status, kind, body):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, fmt, *args):
        pass


def main():
    os.makedirs(CTL, exist_ok=True)
    try:
        with open(path("plan.json"), encoding="utf-8") as f:
            runs = json.load(f)["runs"]
    except FileNotFoundError:
        runs = [{}]
    index = len(read_lines("runs.jsonl"))
    plan = runs[min(index, len(runs) - 1)]
    port = int(os.environ["SORVEK_PORT"])
    record = {
        "run": index,
        "pid": os.getpid(),
        "pgid": os.getpgid(0),
        "port": port,
        "shell_pid": int(os.environ.get("SORVEK_SHELL_PID", "0")),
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
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    append("runs.jsonl", record)
    if plan.get("ready", True):
        print("starting up\nREADY http://127.0.0.1:%d/" % port, flush=True)
    httpd.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
