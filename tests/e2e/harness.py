"""What the window tests share: temporary install folders, one shell run,
the test server's files, and the X display (python-xlib and xdotool).

The tests run the real executable (SORVEK_E2E_BINARY) under the X server of
the test command (xvfb-run -a), without a window manager.
"""
import ctypes
import http.server
import json
import os
import shutil
import signal
import stat
import subprocess
import tempfile
import sys
import threading
import time
import urllib.parse
import urllib.request
import uuid

from Xlib import X, Xatom, display, error, protocol

HERE = os.path.dirname(os.path.abspath(__file__))
BINARY = os.environ.get("SORVEK_E2E_BINARY", "")
TITLE = "Sorvek Music"
PICK_TITLE = "选一个文件夹，以后下载的歌存到这里"
SAVE_TITLE = "把下载的文件存到哪里"
MARK = "SORVEK_E2E_MARK"  # every process a run starts inherits it


_held_display = None


def require_environment():
    global _held_display
    if not BINARY or not os.access(BINARY, os.X_OK):
        raise RuntimeError("SORVEK_E2E_BINARY (%r) does not name the built shell" % BINARY)
    if not os.environ.get("DISPLAY"):
        raise RuntimeError("no DISPLAY: run the tests under `xvfb-run -a ctest`")
    # An X server resets when its last client leaves (xvfb-run starts Xvfb
    # without -noreset), and closes the connections that arrive meanwhile.
    # Between two runs every client of the last one is gone: one connection
    # held for the whole test process keeps the server from resetting.
    if _held_display is None:
        _held_display = display.Display()


def become_subreaper():
    """Orphans of the shell (a server that outlived it) become our children,
    so that they can be reaped here and never linger as zombies."""
    PR_SET_CHILD_SUBREAPER = 36
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def wait_for(what, predicate, timeout=15.0, interval=0.05):
    """Polls predicate until it gives a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(interval)


# ---------------------------------------------------------------- processes

def proc_state(pid):
    """The state letter of a process, or None when there is none."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return None


def alive(pid):
    return proc_state(pid) not in (None, "Z", "X")


def reap(pid):
    """Collects pid when it is a dead child of ours (an adopted orphan)."""
    try:
        os.waitpid(pid, os.WNOHANG)
    except ChildProcessError:
        pass


def reap_orphans():
    """Collects the dead processes that were adopted (see become_subreaper):
    servers, their children and web processes the shell left behind."""
    me = os.getpid()
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if fields[0] == "Z" and int(fields[1]) == me:
            reap(int(name))


def marked_processes(mark):
    """Live processes whose environment carries MARK=mark."""
    needle = ("%s=%s" % (MARK, mark)).encode()
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % name, "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            continue
        if needle in env and alive(int(name)):
            found.append(int(name))
    return found


def kill_and_reap(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    for pid in pids:
        wait_for("pid %d to end" % pid, lambda: not alive(pid), timeout=5)
        reap(pid)


# ---------------------------------------------------------------- X display

class Display:
    """The X display, seen the way a window manager would see it."""

    def __init__(self):
        self.d = display.Display()
        self.root = self.d.screen().root
        self.d.set_error_handler(lambda *a: None)  # windows may vanish at any time
        self.atom = lambda name: self.d.intern_atom(name)

    def close(self):
        self.d.close()

    def _prop(self, wid, name, kind=X.AnyPropertyType):
        try:
            p = self.d.create_resource_object("window", wid).get_full_property(self.atom(name), kind)
        except error.XError:
            return None
        return p.value if p else None

    def title(self, wid):
        v = self._prop(wid, "_NET_WM_NAME")
        if v is None:
            v = self._prop(wid, "WM_NAME")
        if v is None:
            return None
        return v.decode("utf-8", "replace") if isinstance(v, bytes) else v

    def pid(self, wid):
        v = self._prop(wid, "_NET_WM_PID", Xatom.CARDINAL)
        return int(v[0]) if v is not None and len(v) else None

    def wm_class(self, wid):
        v = self._prop(wid, "WM_CLASS", Xatom.STRING)
        return v.split(b"\0")[0].decode() if v else None

    def transient_for(self, wid):
        v = self._prop(wid, "WM_TRANSIENT_FOR", Xatom.WINDOW)
        return int(v[0]) if v is not None and len(v) else None

    def window_type(self, wid):
        v = self._prop(wid, "_NET_WM_WINDOW_TYPE", Xatom.ATOM)
        return [self.d.get_atom_name(a) for a in v] if v is not None else []

    def min_size(self, wid):
        try:
            hints = self.d.create_resource_object("window", wid).get_wm_normal_hints()
        except error.XError:
            return None
        return (hints.min_width, hints.min_height) if hints else None

    def mapped(self, wid):
        try:
            a = self.d.create_resource_object("window", wid).get_attributes()
        except error.XError:
            return False
        return a.map_state == X.IsViewable

    def geometry(self, wid):
        g = self.d.create_resource_object("window", wid).get_geometry()
        return g.width, g.height

    def toplevels(self, pid=None, title=None):
        """Top-level windows (children of the root, there being no window
        manager), optionally of one process and with one title."""
        try:
            children = self.root.query_tree().children
        except error.XError:
            return []
        out = []
        for w in children:
            if pid is not None and self.pid(w.id) != pid:
                continue
            if title is not None and self.title(w.id) != title:
                continue
            out.append(w.id)
        return out

    def send_delete(self, wid):
        """What a window manager sends when the user closes a window."""
        w = self.d.create_resource_object("window", wid)
        ev = protocol.event.ClientMessage(
            window=w, client_type=self.atom("WM_PROTOCOLS"),
            data=(32, [self.atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        w.send_event(ev, event_mask=X.NoEventMask)
        self.d.sync()

    def bind_characters(self, text):
        """Gives every character of text that the keyboard map lacks a key of
        its own, so that xdotool types it without remapping a key between two
        keystrokes (a remapped key can reach the client as the wrong
        character). Returns the previous map entries to restore."""
        lo = self.d.display.info.min_keycode
        count = self.d.display.info.max_keycode - lo + 1
        keymap = self.d.get_keyboard_mapping(lo, count)
        present = {ks for row in keymap for ks in row}
        free = [lo + i for i, row in enumerate(keymap) if not any(row)]
        saved = []
        for ch in sorted(set(text)):
            ks = ord(ch) if ord(ch) < 0x100 else 0x01000000 | ord(ch)
            if ks in present or ord(ch) < 0x80:
                continue
            code = free.pop()
            width = len(keymap[code - lo])
            saved.append((code, list(keymap[code - lo])))
            self.d.change_keyboard_mapping(code, [[ks] * width])
            present.add(ks)
        self.d.sync()
        return saved

    def restore_keys(self, saved):
        for code, row in saved:
            self.d.change_keyboard_mapping(code, [row])
        self.d.sync()


def xdotool(*args, timeout=10):
    subprocess.run(["xdotool", *args], check=True, timeout=timeout,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def focus(wid):
    xdotool("windowfocus", "--sync", str(wid))


def screenshot(wid):
    """The window's pixels: (width, height, bytes of RGB triples)."""
    ppm = subprocess.run(["import", "-window", str(wid), "-depth", "8", "ppm:-"], check=True,
                         capture_output=True, timeout=20).stdout
    # Binary PPM: "P6", width, height, maximum, then the pixels.
    fields, pos = [], 0
    while len(fields) < 4:
        while ppm[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not ppm[end:end + 1].isspace():
            end += 1
        fields.append(ppm[pos:end])
        pos = end
    assert fields[0] == b"P6" and fields[3] == b"255", fields
    return int(fields[1]), int(fields[2]), ppm[pos + 1:]


# ---------------------------------------------------------------- one run

class Run:
    """A temporary install folder, home and data folder, and one shell
    process started in it. Use as a context manager: on exit every process
    the run started is ended and the folder removed."""

    def __init__(self, plan=None, python=True, bus=None, server=None):
        self.tmp = tempfile.mkdtemp(prefix="sorvek-e2e-")
        try:
            self._lay_out(plan, python, bus, server or os.path.join(HERE, "server.py"))
        except BaseException:
            shutil.rmtree(self.tmp, ignore_errors=True)
            raise

    def _lay_out(self, plan, python, bus, server):
        self.install = os.path.join(self.tmp, "install")
        self.data = os.path.join(self.tmp, "data")
        self.ctl = os.path.join(self.data, "e2e")
        self.home = os.path.join(self.tmp, "home")
        self.runtime = os.path.join(self.tmp, "runtime")
        self.mark = uuid.uuid4().hex
        for d in (self.install, self.ctl, self.home):
            os.makedirs(d)
        os.mkdir(self.runtime, 0o700)
        shutil.copy2(BINARY, os.path.join(self.install, "sorvek-music"))
        os.makedirs(os.path.join(self.install, "app"))
        shutil.copy2(server, os.path.join(self.install, "app", "server.py"))
        self.python = os.path.join(self.install, "runtime", "python", "bin", "python3")
        if python:
            os.makedirs(os.path.dirname(self.python))
            os.symlink("/usr/bin/python3", self.python)
        if plan is not None:
            with open(os.path.join(self.ctl, "plan.json"), "w") as f:
                json.dump({"runs": plan}, f)
        self.env = self._environment(bus)
        self.procs = []
        self.proc = None
        self.saved_keys = []
        self.x = Display()

    def use_browser_stand_in(self):
        """Makes a recorder the desktop's default browser for http and https
        in this run's XDG folders: every address the shell hands to the
        browser becomes a line of browser_urls(). Call before start()."""
        apps = os.path.join(self.env["XDG_DATA_HOME"], "applications")
        os.makedirs(apps, exist_ok=True)
        os.makedirs(self.env["XDG_CONFIG_HOME"], exist_ok=True)
        recorder = os.path.join(self.tmp, "browser.py")
        with open(recorder, "w") as f:
            f.write("import sys\nwith open(sys.argv[1], 'a') as f:\n    f.write(sys.argv[2] + '\\n')\n")
        with open(os.path.join(apps, "sorvek-e2e-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=e2e browser\nNoDisplay=true\n"
                    "Exec=/usr/bin/python3 %s %s %%u\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n"
                    % (recorder, os.path.join(self.tmp, "browser-urls.txt")))
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/http=sorvek-e2e-browser.desktop\n"
                    "x-scheme-handler/https=sorvek-e2e-browser.desktop\n")

    def browser_urls(self):
        try:
            with open(os.path.join(self.tmp, "browser-urls.txt"), encoding="utf-8") as f:
                return f.read().split("\n")[:-1]
        except FileNotFoundError:
            return []

    def bind_characters(self, text):
        """Display.bind_characters, undone when the run ends."""
        self.saved_keys += self.x.bind_characters(text)

    def _environment(self, bus):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("SORVEK_", "XDG_", "DBUS_", "GTK_", "PYTHON"))}
        env.update({
            "HOME": self.home,
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_STATE_HOME": os.path.join(self.home, ".local", "state"),
            "SORVEK_DATA_DIR": self.data,
            "GSETTINGS_BACKEND": "memory",  # no dconf: the user's settings stay untouched
            MARK: self.mark,
        })
        if bus:  # an AccessibilityBus: the dialogs can be read
            env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
        else:
            env["NO_AT_BRIDGE"] = "1"
        return env

    # -- the shell process

    def start(self, wrapper=(), umask=-1):
        """Starts the shell; wrapper: a command line that ends by executing
        the shell in its own process (so that the pid stays the shell's),
        given the shell's path as its last argument; umask: the shell's, when
        not -1."""
        log = open(os.path.join(self.tmp, "shell-%d.log" % len(self.procs)), "wb")
        p = subprocess.Popen([*wrapper, os.path.join(self.install, "sorvek-music")], env=self.env,
                             cwd=self.tmp, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                             umask=umask)
        log.close()
        self.procs.append(p)
        if self.proc is None:
            self.proc = p
        return p

    def wait_exit(self, proc=None, timeout=20):
        proc = proc or self.proc
        try:
            return proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("the shell (pid %d) did not end within %d s" % (proc.pid, timeout))

    def main_window(self, timeout=20, proc=None):
        """The mapped web-view window of the (first) shell."""
        def find():
            for w in self.x.toplevels((proc or self.proc).pid, TITLE):
                if self.x.wm_class(w) == "webview" and self.x.mapped(w):
                    return w
        return wait_for("the shell's window", find, timeout)

    def dialogs(self, title, proc=None):
        """Mapped dialog windows of the shell with the given title."""
        pid = (proc or self.proc).pid
        return [w for w in self.x.toplevels(pid, title)
                if self.x.mapped(w) and "_NET_WM_WINDOW_TYPE_DIALOG" in self.x.window_type(w)]

    def wait_dialog(self, title, exclude=(), timeout=20):
        return wait_for("a dialog titled %r" % title,
                        lambda: next((w for w in self.dialogs(title) if w not in exclude), None),
                        timeout)

    # -- the test server's files

    def _lines(self, name):
        try:
            with open(os.path.join(self.ctl, name), encoding="utf-8") as f:
                text = f.read()
        except FileNotFoundError:
            return []
        return [json.loads(line) for line in text.split("\n")[:-1] if line.strip()]

    def runs(self):
        return self._lines("runs.jsonl")

    def requests(self, **match):
        return [e for e in self._lines("requests.jsonl")
                if all(e.get(k) == v for k, v in match.items())]

    def events(self, **match):
        return [e for e in self._lines("events.jsonl")
                if all(e.get(k) == v for k, v in match.items())]

    def wait_runs(self, count, timeout=20):
        return wait_for("%d server start(s)" % count,
                        lambda: self.runs() if len(self.runs()) >= count else None, timeout)

    def wait_event(self, timeout=20, **match):
        return wait_for("page event %r" % match, lambda: (self.events(**match) or [None])[0], timeout)

    def command(self, js):
        """Has the page run js (the page polls for it)."""
        line = (json.dumps({"js": js}, ensure_ascii=False) + "\n").encode("utf-8")
        fd = os.open(os.path.join(self.ctl, "commands.jsonl"), os.O_WRONLY | os.O_APPEND | os.O_CREAT)
        try:
            os.write(fd, line)
        finally:
            os.close(fd)

    def on_key(self, js, tag, window=None):
        """Has the page run js when the user next presses a key in the
        window, and presses one: a bound function runs only for what the
        user did."""
        self.command("(function () { var k = function () { document.removeEventListener('keydown', k, true);"
                     " report({type: 'keyed', tag: %s}); %s };"
                     " document.addEventListener('keydown', k, true); report({type: 'armed', tag: %s}); })()"
                     % (json.dumps(tag), js, json.dumps(tag)))
        self.wait_event(type="armed", tag=tag)
        # Right after a dialog has gone, the window may not have the
        # keyboard yet: the key is pressed again until the page saw one.
        for _ in range(10):
            focus(window or self.main_window())
            xdotool("key", "shift")
            try:
                return self.wait_event(type="keyed", tag=tag, timeout=2)
            except AssertionError:
                pass
        raise AssertionError("the page never saw a key for %r" % tag)

    def server_exit(self, port, status):
        """Asks the server on port to end with status."""
        urllib.request.urlopen(urllib.request.Request(
            "http://127.0.0.1:%d/exit?status=%d" % (port, status), method="POST"), timeout=5).read()

    def web_processes(self):
        """The live web content processes of the (first) shell: its
        descendants running WebKitWebProcess, started by the shell itself or,
        in the sandbox, by bubblewrap (whose own command line names the
        program it starts)."""
        children, programs = {}, {}
        for name in os.listdir("/proc"):
            if not name.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % name) as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
                with open("/proc/%s/cmdline" % name, "rb") as f:
                    programs[int(name)] = os.path.basename(f.read().split(b"\0")[0])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(parent, []).append(int(name))
        out, todo = [], list(children.get(self.proc.pid, []))
        while todo:
            pid = todo.pop()
            todo += children.get(pid, [])
            if programs.get(pid) == b"WebKitWebProcess" and alive(pid):
                out.append(pid)
        return sorted(out)

    def peak_memory(self):
        """The shell's peak resident size so far, in bytes (VmHWM)."""
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024
        raise AssertionError("no VmHWM for the shell")

    def crash_log(self):
        """The text of crash.log; "" when it is missing or no regular file
        (a FIFO would block the reader)."""
        path = os.path.join(self.data, "crash.log")
        try:
            if not stat.S_ISREG(os.lstat(path).st_mode):
                return ""
            with open(path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def shell_output(self):
        out = []
        for i in range(len(self.procs)):
            with open(os.path.join(self.tmp, "shell-%d.log" % i), "rb") as f:
                out.append(f.read().decode("utf-8", "replace"))
        return "\n".join(out)

    # -- the end

    def close_and_end(self, window):
        """Closes the window as a user would, waits for the shell to end and
        cleans the run up; gives the shell's exit status."""
        try:
            self.x.send_delete(window)
            return self.wait_exit()
        finally:
            self.__exit__(None, None, None)

    def leftovers(self):
        return marked_processes(self.mark)

    def __enter__(self):
        return self

    def __exit__(self, kind, value, trace):
        if kind is not None:  # what the shell printed helps to tell why
            sys.stderr.write("---- shell output\n%s\n---- crash.log\n%s----\n" %
                             (self.shell_output()[-4000:], self.crash_log()[-2000:]))
        try:
            for p in self.procs:
                if p.poll() is None:
                    p.kill()
                    p.wait(10)
            kill_and_reap(self.leftovers())
            reap_orphans()
        finally:
            self.x.restore_keys(self.saved_keys[::-1])
            self.x.close()
            shutil.rmtree(self.tmp, ignore_errors=True)
        return False


# ---------------------------------------------------------------- another origin

FRAME_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"></head><body>frame of another origin
<script>
(function () {
  function report(ev) {
    return fetch("/report", {method: "POST", body: JSON.stringify(ev)});
  }
  window.addEventListener("message", function (e) {
    report({type: "frame-message", data: String(e.data)});
  });
  var call = JSON.stringify({id: __ID__, method: "sorvekPickFolder", params: []});
  // Every way toward the shell a script of this frame can name.
  var routes = {
    handler_bridge: function () { window.webkit.messageHandlers.bridge.postMessage(call); },
    handler_sorvek: function () { window.webkit.messageHandlers.sorvek.postMessage(call); },
    own_webview: function () { window.chrome.webview.postMessage(call); },
    own_external: function () { window.external.invoke(call); },
    own_event: function () {
      document.dispatchEvent(new CustomEvent("webview-bridge:invoke", {detail: call}));
    },
    parent_webview: function () { parent.chrome.webview.postMessage(call); },
    parent_external: function () { parent.external.invoke(call); },
    parent_event: function () {
      parent.document.dispatchEvent(new CustomEvent("webview-bridge:invoke", {detail: call}));
    },
    top_post_message: function () { top.postMessage(call, "*"); },
  };
  var outcome = {};
  Object.keys(routes).forEach(function (name) {
    try { routes[name](); outcome[name] = "posted"; } catch (e) { outcome[name] = String(e); }
  });
  report({type: "frame-tried", outcome: outcome, sorvekPickFolder: typeof window.sorvekPickFolder});
})();
</script></body></html>
"""


class ForeignSite:
    """Another origin on loopback: a listener of the test's own on another
    port, for the frames and links of the application's page. It records
    every request it gets and what its frame page reports."""

    def __init__(self, call_id=4242):
        self.requests, self.reports = [], []
        self.lock = threading.Lock()
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                with site.lock:
                    site.requests.append(self.path)
                if urllib.parse.urlsplit(self.path).path == "/frame":
                    self.reply(FRAME_PAGE.replace("__ID__", str(call_id)).encode())
                elif urllib.parse.urlsplit(self.path).path == "/attachment":
                    self.reply(b"a file of another site\n", [("Content-Disposition", 'attachment; filename="foreign.txt"')])
                else:
                    self.reply(b"<!doctype html><p>another site</p>")

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                with site.lock:
                    site.reports.append(json.loads(body.decode("utf-8")))
                self.reply(b"{}")

            def reply(self, body, headers=()):
                self.send_response(200)
                for header in headers:
                    self.send_header(*header)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def reported(self, **match):
        with self.lock:
            return [r for r in self.reports if all(r.get(k) == v for k, v in match.items())]

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join(10)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


# ---------------------------------------------------------------- AT-SPI

class AccessibilityBus:
    """A private D-Bus session with the accessibility services on it, so that
    the texts of the shell's dialogs can be read the way a screen reader
    reads them. The test process itself joins it: create it before anything
    in the process has used AT-SPI."""

    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="sorvek-e2e-bus-")
        self.mark = uuid.uuid4().hex
        runtime = os.path.join(self.tmp, "runtime")
        os.mkdir(runtime, 0o700)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("DBUS_", "XDG_"))}
        env.update({"HOME": self.tmp, "XDG_RUNTIME_DIR": runtime, MARK: self.mark})
        with open(os.path.join(self.tmp, "dbus.log"), "wb") as log:
            self.daemon = subprocess.Popen(
                ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                env=env, stdout=subprocess.PIPE, stderr=log, stdin=subprocess.DEVNULL)
        self.address = self.daemon.stdout.readline().decode().strip()
        if not self.address:
            self.close()
            raise RuntimeError("dbus-daemon gave no address")
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.address
        import warnings
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", ImportWarning)
            import gi
            gi.require_version("Atspi", "2.0")
            from gi.repository import Atspi
        self.atspi = Atspi

    def close(self):
        # The daemon, and the services it started (they carry the mark).
        self.daemon.kill()
        self.daemon.wait(10)
        self.daemon.stdout.close()
        kill_and_reap(marked_processes(self.mark))
        shutil.rmtree(self.tmp, ignore_errors=True)

    def dialog_texts(self, pid, timeout=20):
        """The texts of the labels in the alert windows of process pid."""
        Atspi = self.atspi

        def texts(node, inside_alert):
            out = []
            try:
                role = node.get_role()
                alert = inside_alert or role in (Atspi.Role.ALERT, Atspi.Role.DIALOG)
                if alert and role == Atspi.Role.LABEL and node.get_name():
                    out.append(node.get_name())
                for i in range(node.get_child_count()):
                    child = node.get_child_at_index(i)
                    if child is not None:
                        out += texts(child, alert)
            except Exception:  # a node that went away meanwhile
                pass
            return out

        def find():
            for app in self._applications(pid):
                found = texts(app, False)
                if found:
                    return found
        return wait_for("an accessible alert of pid %d" % pid, find, timeout, interval=0.2)

    def _applications(self, pid):
        """The accessible applications of process pid, as the bus has them now."""
        desktop = self.atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            try:
                if app is not None and app.get_process_id() == pid:
                    yield app
            except Exception:  # an application that went away meanwhile
                continue

    def wait_node(self, pid, window, role, prefix, timeout=20):
        """Waits until the window named window (a dialog's title) of process
        pid holds an accessible node of the given role (an Atspi.Role name,
        such as "TABLE_CELL") whose name starts with prefix."""
        Atspi = self.atspi
        want = getattr(Atspi.Role, role)

        def holds(node):
            try:
                if node.get_role() == want and (node.get_name() or "").startswith(prefix):
                    return True
                return any(holds(node.get_child_at_index(i)) for i in range(node.get_child_count()))
            except Exception:  # a node that went away meanwhile
                return False

        def find():
            for app in self._applications(pid):
                try:
                    for k in range(app.get_child_count()):
                        top = app.get_child_at_index(k)
                        if top is not None and top.get_name() == window and holds(top):
                            return True
                except Exception:  # an application that went away meanwhile
                    continue
        return wait_for("%s %r... in the window %r of pid %d" % (role, prefix, window, pid), find, timeout,
                        interval=0.1)
