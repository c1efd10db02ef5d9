"""The demo server (demo/app/server.py) as the reference application server.

Each case lays out a temporary install folder around the demo app and starts
its server the way the shell does: the install folder's interpreter with
-X utf8 -u -B and app/server.py, the install folder as the working folder,
and the SORVEK_* variables of a run (here with a temporary home and data
folder). Only the process started here is ever killed; every wait is bounded.

With SORVEK_TOKEN set, the server answers only requests that carry the secret
(the cookie sorvek_token_<port> or the header X-Sorvek-Token) under its own
Host, and refuses a foreign Origin on other methods than GET and HEAD. The
requests are made with http.client, so that each case sets every header,
Host included, as it likes.
"""
import http.client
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


def request(port, method, path, headers):
    """One request on a new connection with exactly these headers (pairs, so a
    name may come twice); returns the status, the answer's headers and body.
    The server closes each connection after its answer."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=WAIT)
    try:
        conn.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        for name, value in headers:
            conn.putheader(name, value)
        body = b"a=1" if method == "POST" else None  # what a form would send
        if body is not None:
            conn.putheader("Content-Length", str(len(body)))
        conn.endheaders(body)
        r = conn.getresponse()
        if method == "HEAD":
            # http.client reads no body after HEAD: take whatever follows the
            # head up to the server's close, which must be nothing.
            return r.status, r.getheaders(), r.fp.read()
        return r.status, r.getheaders(), r.read()
    finally:
        conn.close()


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

    def start(self, port, token=None):
        """The server of one run; port None leaves SORVEK_PORT out, token None
        SORVEK_TOKEN (as an older shell does)."""
        env = {k: v for k, v in os.environ.items() if not k.startswith("SORVEK_")}
        env.update(HOME=os.path.join(self.tmp, "home"), SORVEK_VERSION="0.6.1",
                   SORVEK_DATA_DIR=self.data, SORVEK_SHELL_PID=str(os.getpid()))
        if port is not None:
            env["SORVEK_PORT"] = str(port)
        if token is not None:
            env["SORVEK_TOKEN"] = token
        python = os.path.join(self.root, "runtime", "python", "bin", "python3")
        proc = subprocess.Popen([python, "-X", "utf8", "-u", "-B", os.path.join(self.root, "app", "server.py")],
                                cwd=self.root, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(self.end, proc)
        return proc

    @staticmethod
    def end(proc):
        """Ends the server if it still runs; returns what it wrote to standard error."""
        if proc.poll() is None:
            proc.kill()  # the pid this test started, nothing else
        return proc.communicate(timeout=WAIT)[1]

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

    def wait_ready(self, proc):
        """Reads the server's output in a thread to its end; returns at READY."""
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
                return

    def check_serving(self, proc, port):
        self.wait_ready(proc)
        status, kind, body = get(port, "/")
        self.assertEqual((status, kind), (200, "text/html; charset=utf-8"))
        self.assertIn("端口 %d" % port, body)
        self.assertIn("sorvekPickFolder", body)
        self.assertEqual(get(port, "/api/ping")[0], 200)
        with open(os.path.join(self.data, "server.log"), encoding="utf-8") as f:
            self.assertIn("GET /api/ping", f.read())

    def check_answer(self, port, method, path, answer, token=""):
        """What every answer must be besides its status, refused or served."""
        status, headers, body = answer
        names = [name.lower() for name, _ in headers]
        self.assertFalse([n for n in names if n.startswith("access-control-allow-")], headers)
        kind = dict((n.lower(), v) for n, v in headers).get("content-type", "")
        if method == "HEAD":
            self.assertEqual(body, b"")
        elif status == 403:
            self.assertTrue(kind.startswith("text/plain"), kind)
            self.assertLess(len(body), 100)
        elif status == 200 and path == "/":
            self.assertEqual(kind, "text/html; charset=utf-8")
            self.assertIn("端口 %d" % port, body.decode("utf-8"))
        elif status == 200 and path == "/api/ping":
            self.assertEqual(kind, "application/json")
        if token:
            self.assertNotIn(token.encode(), body)

    def test_secret(self):
        token = os.urandom(32).hex()
        port = free_port()
        other = port + 1 if port < 65535 else port - 1  # only ever named, never reached
        wrong = "0" * 64
        host = ("Host", "127.0.0.1:{port}")
        cookie = ("Cookie", "sorvek_token_{port}={token}")
        header = ("X-Sorvek-Token", "{token}")
        evil = ("Origin", "http://evil.example")
        # name, method, path, headers ({port}, {other}, {token}, {short} filled in), status
        cases = [
            # without the secret, whatever is asked
            ("no secret", "GET", "/", [host], 403),
            ("no secret, ping", "GET", "/api/ping", [host], 403),
            ("no secret, unknown path", "GET", "/nothing", [host], 403),
            ("no secret, HEAD", "HEAD", "/", [host], 403),
            ("no secret, POST", "POST", "/", [host], 403),
            ("no secret, unknown method", "BREW", "/", [host], 403),
            ("a browser's preflight", "OPTIONS", "/api/ping",
             [host, evil, ("Access-Control-Request-Method", "PUT")], 403),
            # a secret that is not this start's, or not for this port
            ("wrong header", "GET", "/api/ping", [host, ("X-Sorvek-Token", wrong)], 403),
            ("wrong cookie", "GET", "/", [host, ("Cookie", "sorvek_token_{port}=" + wrong)], 403),
            ("the secret less its last digit", "GET", "/", [host, ("Cookie", "sorvek_token_{port}={short}")], 403),
            ("empty cookie", "GET", "/", [host, ("Cookie", "sorvek_token_{port}=")], 403),
            ("empty header", "GET", "/", [host, ("X-Sorvek-Token", "")], 403),
            ("another port's cookie", "GET", "/", [host, ("Cookie", "sorvek_token_{other}={token}")], 403),
            ("the secret under a longer name", "GET", "/", [host, ("Cookie", "xsorvek_token_{port}={token}")], 403),
            # a Host that is not the server's own address, with the secret
            ("foreign Host", "GET", "/", [("Host", "evil.example:{port}"), cookie], 403),
            ("another port as Host", "GET", "/api/ping", [("Host", "127.0.0.1:{other}"), header], 403),
            ("Host without the port", "GET", "/api/ping", [("Host", "127.0.0.1"), header], 403),
            ("no Host", "GET", "/api/ping", [header], 403),
            ("a second, foreign Host", "GET", "/api/ping", [host, ("Host", "evil.example:{port}"), header], 403),
            # a foreign Origin on a method that may change things, with the secret
            ("foreign Origin on a POST", "POST", "/", [host, cookie, evil], 403),
            ("Origin null on a POST", "POST", "/api/ping", [host, header, ("Origin", "null")], 403),
            ("another port's origin on a POST", "POST", "/", [host, cookie, ("Origin", "http://127.0.0.1:{other}")], 403),
            # served
            ("the cookie", "GET", "/", [host, cookie], 200),
            ("the header", "GET", "/api/ping", [host, header], 200),
            ("localhost as Host", "GET", "/", [("Host", "localhost:{port}"), header], 200),
            ("the cookie among others", "GET", "/api/ping",
             [host, ("Cookie", 'theme=dark; sorvek_token_{other}=' + wrong + '; odd"name=x"y; {{json}}=1; noequals;;'
                             ' sorvek_token_{port}={token}; last=1')], 200),
            ("the cookie in a second Cookie header", "GET", "/",
             [host, ("Cookie", "theme=dark"), ("Cookie", "sorvek_token_{port}={token}")], 200),
            ("a wrong header but the right cookie", "GET", "/", [host, ("X-Sorvek-Token", wrong), cookie], 200),
            ("HEAD with the cookie", "HEAD", "/", [host, cookie], 200),
            ("unknown path with the cookie", "GET", "/nothing", [host, cookie], 404),
            ("a foreign Origin on a GET", "GET", "/api/ping", [host, header, evil], 200),
            ("POST with the secret and no Origin", "POST", "/api/ping", [host, header], 405),
            ("POST from the server's own origin", "POST", "/", [host, cookie, ("Origin", "http://127.0.0.1:{port}")], 405),
            ("POST from localhost", "POST", "/",
             [("Host", "localhost:{port}"), cookie, ("Origin", "http://localhost:{port}")], 405),
        ]
        proc = self.start(port, token)
        self.wait_ready(proc)
        fill = dict(port=port, other=other, token=token, short=token[:-1])
        for name, method, path, headers, status in cases:
            with self.subTest(name):
                answer = request(port, method, path, [(n, v.format(**fill)) for n, v in headers])
                self.assertEqual(answer[0], status, answer[2])
                self.check_answer(port, method, path, answer, token)
        err = self.end(proc)
        self.assertNotIn(token.encode(), err)
        with open(os.path.join(self.data, "server.log"), encoding="utf-8") as f:
            log = f.read()
        self.assertNotIn(token, log)
        self.assertIn("refused: foreign Host", log)

    def test_without_secret(self):
        # An older shell gives no SORVEK_TOKEN (or an empty one): served as before.
        host = ("Host", "127.0.0.1:{port}")
        requests = [
            ("no secret", "GET", "/", [host], 200),
            ("no secret, ping", "GET", "/api/ping", [host], 200),
            ("foreign Host", "GET", "/api/ping", [("Host", "evil.example:{port}")], 200),
            ("no Host", "GET", "/api/ping", [], 200),
            ("HEAD", "HEAD", "/", [host], 200),
            ("unknown path", "GET", "/nothing", [host], 404),
            ("foreign Origin on a POST", "POST", "/", [host, ("Origin", "http://evil.example")], 405),
        ]
        for env_name, token in [("SORVEK_TOKEN not set", None), ("SORVEK_TOKEN empty", "")]:
            port = free_port()
            proc = self.start(port, token)
            self.wait_ready(proc)
            for name, method, path, headers, status in requests:
                with self.subTest(env=env_name, request=name):
                    answer = request(port, method, path, [(n, v.format(port=port)) for n, v in headers])
                    self.assertEqual(answer[0], status, answer[2])
                    self.check_answer(port, method, path, answer)
            self.end(proc)


if __name__ == "__main__":
    unittest.main()
