#!/usr/bin/python3
"""Window benchmark of the Linux build (a benchmark, not a test).

Measures, over several runs, each beside the same figure of the bare
GTK + WebKitGTK window in baseline_window:
  - process start -> window mapped (X11 map seen through xdotool);
  - READY written -> the page's first request at the server (shell only);
  - the launcher's anonymous memory (RssAnon) and thread count with the page
    loaded; the web engine's processes are reported separately.

Run under its own X server:
  xvfb-run -a /usr/bin/python3 bench/window_bench.py build/linux
"""
import http.server
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

SERVER = r'''
import http.server, os, sys, time
port = int(os.environ["SORVEK_PORT"])
stamp = os.path.join(os.environ["SORVEK_DATA_DIR"], "stamps")
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(stamp, "a") as f:
            f.write("request %d %s\n" % (time.monotonic_ns(), self.path))
        body = b"<html><body style='background:#0B0A0C;color:#ccc'>bench</body></html>"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a):
        pass
s = http.server.HTTPServer(("127.0.0.1", port), H)
with open(stamp, "a") as f:
    f.write("ready %d\n" % time.monotonic_ns())
print("READY", flush=True)
s.serve_forever()
'''


def wait_mapped(pid, name, timeout=20):
    """Seconds from now until a visible window of that name belongs to pid."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", name],
                             capture_output=True, text=True).stdout.split()
        if out:
            return True
        time.sleep(0.005)
    return False


def status_of(pid):
    fields = {}
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                k, _, v = line.partition(":")
                fields[k] = v.strip()
    except OSError:
        pass
    return fields


def children(pid):
    out = subprocess.run(["ps", "-o", "pid=,comm=", "--ppid", str(pid)], capture_output=True, text=True).stdout
    return [(int(p), c) for p, c in (l.split(None, 1) for l in out.splitlines() if l.strip())]


def web_processes(pid):
    return [(p, c) for p, c in children(pid) if "WebKit" in c]


def kb(s):
    return int(s.split()[0]) if s else 0


def measure(cmd, name, env, settle):
    t0 = time.monotonic()
    p = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ok = wait_mapped(p.pid, name)
    mapped = time.monotonic() - t0
    settle(p)
    st = status_of(p.pid)
    web = [(c, kb(status_of(w).get("RssAnon"))) for w, c in web_processes(p.pid)]
    p.terminate()
    p.wait(timeout=10)
    return ok, mapped, kb(st.get("RssAnon")), int(st.get("Threads", "0")), web


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/linux")
    runs = int(os.environ.get("RUNS", "5"))
    tmp = tempfile.mkdtemp(prefix="sorvek-bench-")
    try:
        install = os.path.join(tmp, "install")
        os.makedirs(os.path.join(install, "runtime", "python", "bin"))
        os.makedirs(os.path.join(install, "app"))
        shutil.copy(os.path.join(build, "sorvek-music"), install)
        os.symlink("/usr/bin/python3", os.path.join(install, "runtime", "python", "bin", "python3"))
        with open(os.path.join(install, "app", "server.py"), "w") as f:
            f.write(SERVER)
        env = dict(os.environ, HOME=tmp, XDG_RUNTIME_DIR=tmp, SORVEK_ALLOW_MULTI="1")
        shell_rows, base_rows, latencies = [], [], []
        for i in range(runs):
            data = os.path.join(tmp, "data%d" % i)
            os.makedirs(data)
            stamps = os.path.join(data, "stamps")

            def page_loaded(_p):
                end = time.monotonic() + 20
                while time.monotonic() < end:
                    if os.path.exists(stamps) and "request" in open(stamps).read():
                        break
                    time.sleep(0.01)
                time.sleep(1.0)  # let the page settle before reading memory

            r = measure([os.path.join(install, "sorvek-music")], "Sorvek Music",
                        dict(env, SORVEK_DATA_DIR=data), page_loaded)
            shell_rows.append(r)
            lines = open(stamps).read().split("\n") if os.path.exists(stamps) else []
            ready = [int(l.split()[1]) for l in lines if l.startswith("ready")]
            req = [int(l.split()[1]) for l in lines if l.startswith("request")]
            if ready and req:
                latencies.append((req[0] - ready[0]) / 1e6)
            b = measure([os.path.join(build, "bench", "baseline_window")], "Baseline", env,
                        lambda _p: time.sleep(1.5))
            base_rows.append(b)

        def row(label, rows):
            m = [r[1] * 1000 for r in rows if r[0]]
            print("%-10s mapped after  median %7.1f ms  (min %.1f, max %.1f)" % (label, statistics.median(m), min(m), max(m)))
            print("%-10s launcher RssAnon median %6d kB, threads median %d" % (
                label, statistics.median(r[2] for r in rows), statistics.median(r[3] for r in rows)))
            web = [sum(k for _, k in r[4]) for r in rows]
            print("%-10s web engine processes RssAnon median %6d kB (%s)" % (
                label, statistics.median(web), ", ".join(sorted({c for r in rows for c, _ in r[4]}))))
        row("shell", shell_rows)
        row("baseline", base_rows)
        if latencies:
            print("shell      READY -> first page request  median %.1f ms (min %.1f, max %.1f)" % (
                statistics.median(latencies), min(latencies), max(latencies)))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
