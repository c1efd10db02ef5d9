#!/usr/bin/python3
"""Window benchmark of the Linux build (a benchmark, not a test).

Runs the shell and the bare GTK + WebKitGTK window of baseline_window side by
side, alternating which goes first, each with a fresh home and data folder,
and gives every figure for both with the ratio shell / baseline:

  - start -> window mapped: the MapNotify event of the X server, received by
    a thread blocked on the X connection (nothing polls);
  - start -> READY and READY -> first page request: stamped by the server
    itself on the monotonic clock and sent to the benchmark over loopback
    UDP; the baseline starts the same server, waits for READY on its output
    the same way and navigates from an inline page to the same address;
  - the launcher's anonymous memory (RssAnon), its threads and the web
    engine's processes, once the page has loaded and settled for a second.

Run under its own X server:
  xvfb-run -a /usr/bin/python3 bench/window_bench.py build/linux [RUNS] [--json=FILE]

--json=FILE also writes every run's figures, for the shell and the baseline,
with the date and the load average, as JSON for bench/plot.py to draw.

Two switches reproduce what an earlier version of this benchmark did, to show
what it cost: --bare-baseline (the baseline shows about:blank and starts no
server) and --xdotool-polling (an xdotool search every 5 ms during each run).
"""
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from Xlib import X, display, error

SERVER = r'''
import http.server, os, socket, time
sink = ("127.0.0.1", int(os.environ["BENCH_STAMPS"]))
tag = os.environ["BENCH_TAG"]
out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
def stamp(what):
    out.sendto(("%s %s %d" % (tag, what, time.monotonic_ns())).encode(), sink)
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path == "/":
            stamp("request")
        body = b"<html><body style='background:#0B0A0C;color:#ccc'>bench</body></html>"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a):
        pass
s = http.server.HTTPServer(("127.0.0.1", int(os.environ["SORVEK_PORT"])), H)
stamp("ready")
print("READY", flush=True)
s.serve_forever()
'''


class Events:
    """Map events from the X server and stamps from the servers, as they come."""

    def __init__(self):
        self.cv = threading.Condition()
        self.maps = []    # (monotonic ns, window id)
        self.stamps = {}  # (tag, what) -> monotonic ns, first of each
        self.x = display.Display()
        self.x.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.x.sync()
        self.query = display.Display()  # for window properties, from the main thread
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind(("127.0.0.1", 0))
        threading.Thread(target=self._x_loop, daemon=True).start()
        threading.Thread(target=self._udp_loop, daemon=True).start()

    def _x_loop(self):
        while True:
            ev = self.x.next_event()
            if ev.type == X.MapNotify and not ev.override:
                t = time.monotonic_ns()
                with self.cv:
                    self.maps.append((t, ev.window.id))
                    self.cv.notify_all()

    def _udp_loop(self):
        while True:
            data = self.udp.recv(512).decode().split()
            with self.cv:
                self.stamps.setdefault((data[0], data[1]), int(data[2]))
                self.cv.notify_all()

    def _pid_of(self, wid):
        try:
            w = self.query.create_resource_object("window", wid)
            p = w.get_full_property(self.query.intern_atom("_NET_WM_PID"), X.AnyPropertyType)
            return p.value[0] if p else None
        except error.XError:
            return None

    def mapped(self, pid, since, timeout=30):
        """When a window of pid was mapped after since (ns), or None."""
        end = time.monotonic() + timeout
        seen = 0
        with self.cv:
            while True:
                for t, wid in self.maps[seen:]:
                    if t >= since and self._pid_of(wid) == pid:
                        return t
                seen = len(self.maps)
                left = end - time.monotonic()
                if left <= 0 or not self.cv.wait(left):
                    return None

    def stamp(self, tag, what, timeout=30):
        with self.cv:
            if self.cv.wait_for(lambda: (tag, what) in self.stamps, timeout):
                return self.stamps[(tag, what)]
            return None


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


def web_processes(pid):
    out = subprocess.run(["ps", "-o", "pid=,comm=", "--ppid", str(pid)], capture_output=True, text=True).stdout
    return [int(p) for p, c in (l.split(None, 1) for l in out.splitlines() if l.strip()) if "WebKit" in c]


def kb(s):
    return int(s.split()[0]) if s else 0


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def poll_xdotool(pid, stop):
    while not stop.is_set():
        subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "."],
                       capture_output=True)
        time.sleep(0.005)


def measure(events, tag, cmd, env, polling, serves=True):
    """One run: the figures in ms and kB, or None where one is missing."""
    t0 = time.monotonic_ns()
    p = subprocess.Popen(cmd, env=dict(env, BENCH_TAG=tag), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    stop = threading.Event()
    if polling:
        threading.Thread(target=poll_xdotool, args=(p.pid, stop), daemon=True).start()
    mapped = events.mapped(p.pid, t0)
    ready = events.stamp(tag, "ready") if serves else None
    request = events.stamp(tag, "request") if serves else None
    stop.set()
    time.sleep(1.0)  # let the page settle before reading memory
    st = status_of(p.pid)
    web = sum(kb(status_of(w).get("RssAnon")) for w in web_processes(p.pid))
    p.send_signal(signal.SIGTERM)
    try:
        p.wait(timeout=10)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
    ms = lambda a, b: (b - a) / 1e6 if a is not None and b is not None else None
    return {
        "start -> window mapped (ms)": ms(t0, mapped),
        "start -> READY (ms)": ms(t0, ready),
        "READY -> first page request (ms)": ms(ready, request),
        "start -> first page request (ms)": ms(t0, request),
        "launcher RssAnon (kB)": kb(st.get("RssAnon")),
        "launcher threads": int(st.get("Threads", "0")),
        "web engine RssAnon (kB)": web,
    }


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    bare = "--bare-baseline" in sys.argv
    polling = "--xdotool-polling" in sys.argv
    out = next((a.split("=", 1)[1] for a in sys.argv[1:] if a.startswith("--json=")), None)
    build = os.path.abspath(args[0] if args else "build/linux")
    runs = int(args[1]) if len(args) > 1 else 7
    tmp = tempfile.mkdtemp(prefix="sorvek-bench-")
    load_before = os.getloadavg()
    try:
        install = os.path.join(tmp, "install")
        os.makedirs(os.path.join(install, "runtime", "python", "bin"))
        os.makedirs(os.path.join(install, "app"))
        shutil.copy(os.path.join(build, "sorvek-music"), install)
        os.symlink("/usr/bin/python3", os.path.join(install, "runtime", "python", "bin", "python3"))
        server = os.path.join(install, "app", "server.py")
        with open(server, "w") as f:
            f.write(SERVER)
        events = Events()
        base = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        base.update(SORVEK_ALLOW_MULTI="1", BENCH_STAMPS=str(events.udp.getsockname()[1]))
        rows = {"shell": [], "baseline": []}
        for i in range(runs):
            order = ["shell", "baseline"] if i % 2 == 0 else ["baseline", "shell"]
            for who in order:
                home = os.path.join(tmp, "%s%d" % (who, i))
                os.makedirs(home)
                env = dict(base, HOME=home, XDG_RUNTIME_DIR=home, SORVEK_DATA_DIR=os.path.join(home, "data"))
                if who == "shell":
                    cmd = [os.path.join(install, "sorvek-music")]
                else:
                    env["SORVEK_PORT"] = str(free_port())
                    cmd = [os.path.join(build, "bench", "baseline_window")]
                    if not bare:
                        cmd += ["/usr/bin/python3", server]
                serves = who == "shell" or not bare
                rows[who].append(measure(events, "%s%d" % (who, i), cmd, env, polling, serves))
        print("%d runs of each, side by side%s%s" % (runs, ", bare baseline" if bare else "",
                                                   ", xdotool polling" if polling else ""))
        print("%-34s %22s %22s %7s" % ("figure: median (min-max)", "shell", "baseline", "ratio"))
        for name in rows["shell"][0]:
            cols = []
            for who in ("shell", "baseline"):
                v = [r[name] for r in rows[who] if r[name] is not None]
                cols.append((statistics.median(v), min(v), max(v)) if v else None)
            shown = ["%8.1f (%.0f-%.0f)" % c if c else "-" for c in cols]
            ratio = "%.2fx" % (cols[0][0] / cols[1][0]) if cols[0] and cols[1] and cols[1][0] else "-"
            print("%-34s %22s %22s %7s" % (name, shown[0], shown[1], ratio))
        if out:
            with open(out, "w") as f:
                json.dump({
                    "benchmark": "window_bench",
                    "date": time.strftime("%Y-%m-%d %H:%M:%S %z"),
                    "load_average_before": load_before,
                    "load_average_after": os.getloadavg(),
                    "runs": runs,
                    "bare_baseline": bare,
                    "xdotool_polling": polling,
                    "runs_of": rows,
                }, f, indent=1)
            print("every run written to %s" % out)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
