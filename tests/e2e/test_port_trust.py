"""The page's port is the application's only while a run of this start
serves it: between runs the page's calls get nothing native, and service
workers left in the profile by an earlier start are gone before the next
start's page loads."""
import glob
import json
import os
import sqlite3
import unittest

import harness as h


def setUpModule():
    h.require_environment()
    h.become_subreaper()


def registrations(r):
    """The service-worker registrations the profile holds, by scope."""
    scopes = []
    for db in glob.glob(os.path.join(r.data, "webview", "serviceworkers", "ServiceWorkerRegistrations-*.sqlite3")):
        c = sqlite3.connect("file:%s?mode=ro" % db, uri=True)
        try:
            scopes += [row[0] for row in c.execute("select origin from Records")]
        finally:
            c.close()
    return scopes


class PortTrustTest(unittest.TestCase):
    def test_between_runs_the_page_gets_nothing_native(self):
        # Run 1 comes back on the same port, but waits 3 s before it listens.
        with h.Run(plan=[{}, {"delay": 4.0}]) as r:
            r.start()
            page = r.wait_event(type="load")["page"]
            port = r.runs()[0]["port"]
            # The page asks 1.5 s after run 0's end, while no run serves its
            # port (the page cannot fetch commands then): no echo, no
            # answer, not even the refusal an extra argument always gets.
            r.command("report({type: 'armed'}); setTimeout(function () { pick('between', 1); }, 1500);")
            r.wait_event(type="armed")
            r.server_exit(port, 3)
            r.wait_event(type="called", tag="between", timeout=30)
            back = r.wait_event(type="back", timeout=30)
            self.assertEqual(back["page"], page)
            # Once run 1 is ready the same document is heard again.
            r.command("pick('after', 1)")
            got = r.wait_event(type="settled", tag="after")
            self.assertEqual((got["ok"], got["value"]), (False, "function arguments mismatch"))
            self.assertEqual(r.events(type="settled", tag="between"), [])
            echoed = [json.loads(e["data"]).get("id") for e in r.events(type="message", page=page)]
            called = {e["tag"]: e["id"] for e in r.events(type="called")}
            self.assertNotIn(called["between"], echoed)
            self.assertIn(called["after"], echoed)
            r.x.send_delete(r.main_window())
            self.assertEqual(r.wait_exit(), 0)

    def test_service_workers_of_an_earlier_start_are_gone(self):
        with h.Run(plan=[{}]) as r:
            r.start()
            r.wait_event(type="load")
            port = r.runs()[0]["port"]
            r.command("navigator.serviceWorker.register('/sw.js')"
                      ".then(function () { return navigator.serviceWorker.ready; })"
                      ".then(function () { report({type: 'registered'}); },"
                      " function (e) { report({type: 'registered', error: String(e)}); })")
            self.assertNotIn("error", r.wait_event(type="registered"))
            r.x.send_delete(r.main_window())
            self.assertEqual(r.wait_exit(), 0)
            self.assertEqual(registrations(r), ["http://127.0.0.1:%d" % port])

            second = r.start()
            h.wait_for("the second start's page", lambda: r.events(type="load")[1:])
            self.assertEqual(registrations(r), [])
            r.x.send_delete(r.main_window(proc=second))
            self.assertEqual(r.wait_exit(proc=second), 0)


if __name__ == "__main__":
    unittest.main()
