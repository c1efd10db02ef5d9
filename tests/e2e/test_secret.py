"""The start's secret keeps the server to the shell's own window: the server
gets it in its environment (the same for every run of one start, new at the
next), the window's requests carry it as the cookie sorvek_token_<port>, set
before the window loads the port, the health check as its header; it shows
on no command line and in no log. The demo application, which checks it,
serves the window and passes its health checks."""
import os
import re
import unittest

import harness as h

DEMO = os.path.join(h.HERE, "..", "..", "demo", "app", "server.py")


def setUpModule():
    h.require_environment()
    h.become_subreaper()


def cookies(request):
    """The request's cookies as a dict (the last of a name wins)."""
    out = {}
    for header in request["cookie"]:
        for pair in header.split(";"):
            name, _, value = pair.strip().partition("=")
            out[name] = value
    return out


def command_lines_holding(text):
    """The pids whose command line holds text."""
    found = []
    for name in os.listdir("/proc"):
        try:
            with open("/proc/%s/cmdline" % name, "rb") as f:
                if text.encode() in f.read():
                    found.append(int(name))
        except (OSError, ValueError):
            continue
    return found


class SecretTest(unittest.TestCase):
    def test_server_window_and_health_check_share_one_secret_per_start(self):
        # Runs: 0 ready; 1 ready on the same port (after 0 exits with 3);
        # 2 exits with 2 before READY (after 1 exits with 4), so 3 gets a
        # port of its own.
        with h.Run(plan=[{}, {}, {"exit": 2}, {}]) as r:
            r.start()
            r.wait_event(type="load")
            run0 = r.runs()[0]
            port0, secret = run0["port"], run0["token"]
            self.assertRegex(secret or "", r"\A[0-9a-f]{64}\Z")
            own = "sorvek_token_%d" % port0

            with self.subTest("the page and the page's own requests carry the cookie"):
                page_loads = r.requests(path="/", port=port0)
                reports = r.requests(path="/report", port=port0)
                self.assertTrue(page_loads and reports)
                for request in page_loads + reports:
                    self.assertEqual(cookies(request).get(own), secret, request)
                    self.assertEqual(request["token"], [])

            with self.subTest("the health check carries the header, and no cookie"):
                ping = h.wait_for("a health check", lambda: (r.requests(path="/api/ping") or [None])[0])
                self.assertEqual(ping["token"], [secret])
                self.assertEqual(ping["cookie"], [])

            with self.subTest("a restart on the same port gets the same secret"):
                r.server_exit(port0, 3)
                r.wait_event(type="back")
                self.assertEqual(r.runs()[1]["token"], secret)

            with self.subTest("the page on a new port carries that port's cookie"):
                r.server_exit(port0, 4)
                h.wait_for("a second page load", lambda: r.events(type="load")[1:])
                run3 = r.runs()[3]
                self.assertNotEqual(run3["port"], port0)
                self.assertEqual(run3["token"], secret)
                page_loads = r.requests(path="/", port=run3["port"])
                self.assertTrue(page_loads)
                for request in page_loads:
                    self.assertEqual(cookies(request).get("sorvek_token_%d" % run3["port"]), secret, request)

            with self.subTest("the secret is on no command line and in no log"):
                self.assertEqual(command_lines_holding(secret), [])
                self.assertNotIn(secret, r.crash_log())
                self.assertNotIn(secret, r.shell_output())
                self.assertNotIn(secret, r.x.title(r.main_window()))
            r.x.send_delete(r.main_window())
            self.assertEqual(r.wait_exit(), 0)

        with h.Run(plan=[{}]) as again:
            again.start()
            again.wait_event(type="load")
            self.assertRegex(again.runs()[0]["token"], r"\A[0-9a-f]{64}\Z")
            self.assertNotEqual(again.runs()[0]["token"], secret, "the next start has a new secret")
            again.x.send_delete(again.main_window())
            self.assertEqual(again.wait_exit(), 0)

    def test_the_demo_application_serves_the_window_and_its_health_checks(self):
        with h.Run(server=DEMO) as r:
            r.start()
            log = os.path.join(r.data, "server.log")

            def served():
                try:
                    with open(log, encoding="utf-8") as f:
                        text = f.read()
                except FileNotFoundError:
                    return None
                page = re.search(r'"GET / HTTP/1\.1" 200', text)
                ping = re.search(r'"GET /api/ping HTTP/1\.1" 200', text)
                return text if page and ping else None

            text = h.wait_for("the page and a health check served", served, timeout=30)
            self.assertNotIn("refused", text)
            self.assertNotIn("PING_DEAD", r.crash_log())
            r.x.send_delete(r.main_window())
            self.assertEqual(r.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
