"""The demo server (demo/app/server.py) as the reference application server.

Each case lays out a temporary install folder around the demo app and starts
its server the way the shell does: the install folder's interpreter with
-X utf8 -u -B and app/server.py, the install folder as the working folder,
and the SORVEK_* variables of a run (here with a temporary home and data
folder). Only the process started here is ever killed; every wait is bounded.
"""
import os
import queue
import shutil
import socket
import subprocess
import tempfile
import threading
import unittest
import urllib.request

DEMO_APP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "demo", "app")
INTERPRETER = "/usr/bin/python3"
WAIT = 15.0  # seconds any one step may take


def free_port():
    """A port free right now, picked the way the shell picks one."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(port, path):
    with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path), timeout=WAIT) as r:
        return r.status, r.headers.get("Content-Type", ""), r.read().decode("utf-8")


class DemoServerTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="sorvek-demo-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.root = os.path.join(self.tmp, "install")
        self.data = os.path.join(self.tmp, "data")
        os.makedirs(os.path.join(self.root, "runtime", "python", "bin"))
        os.makedirs(self.data)
        os.symlink(os.path.abspath(DEMO_APP), os.path.join(self.root, "app"))
        os.symlink(INTERPRETER, os.path.join(self.root, "runtime", "python", "bin", "python3"))

    def start(self, port):
        """The server of one run; port None leaves SORVEK_PORT out."""
        env = {k: v for k, v in os.environ.items() if not k.startswith("SORVEK_")}
        env.update(HOME=os.path.join(self.tmp, "home"), SORVEK_VERSION="0.6.1",
                   SORVEK_DATA_DIR=self.data, SORVEK_SHELL_PID=str(os.getpid()))
        if port is not None:
            env["SORVEK_PORT"] = str(port)
        python = os.path.join(self.root, "runtime", "python", "bin", "python3")
        proc = subprocess.Popen([python, "-X", "utf8", "-u", "-B", os.path.join(self.root, "app", "server.py")],
                                cwd=self.root, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(self.end, proc)
        return proc

    @staticmethod
    def end(proc):
        if proc.poll() is None:
            proc.kill()  # the pid this test started, nothing else
        proc.communicate(timeout=WAIT)

    def test_cases(self):
        # name, how the port is given, exit status (None: keeps serving)
        cases = [
            ("free port", "free", None),
            ("port already taken", "taken", 2),
            ("no SORVEK_PORT", "missing", 1),
        ]
        for name, port_kind, status in cases:
            with self.subTest(name):
                holder = None
                port = None
                if port_kind == "free":
                    port = free_port()
                elif port_kind == "taken":
                    holder = socket.socket()
                    self.addCleanup(holder.close)
                    holder.bind(("127.0.0.1", 0))
                    holder.listen(1)
                    port = holder.getsockname()[1]
                proc = self.start(port)
                if status is None:
                    self.check_serving(proc, port)
                else:
                    out, err = proc.communicate(timeout=WAIT)
                    self.assertEqual(proc.returncode, status, err.decode("utf-8", "replace"))
                    self.assertNotIn(b"READY", out)

    def check_serving(self, proc, port):
        lines = queue.Queue()

        def read():
            for line in proc.stdout:
                lines.put(line)
            lines.put(None)

        threading.Thread(target=read, daemon=True).start()
        while True:
            line = lines.get(timeout=WAIT)
            if line is None:
                self.fail("output ended without READY: %r" % proc.communicate(timeout=WAIT)[1])
            if b"READY" in line:
                break
        status, kind, body = get(port, "/")
        self.assertEqual((status, kind), (200, "text/html; charset=utf-8"))
        self.assertIn("端口 %d" % port, body)
        self.assertIn("sorvekPickFolder", body)
        self.assertEqual(get(port, "/api/ping")[0], 200)
        with open(os.path.join(self.data, "server.log"), encoding="utf-8") as f:
            self.assertIn("GET /api/ping", f.read())


if __name__ == "__main__":
    unittest.main()
