"""Where the window goes as the server comes and goes: READY loads the page
from the server's port; a restart on the same port calls the page's hook
instead of reloading; a restart on a new port loads the page anew."""
import unittest

import harness as h


def setUpModule():
    h.require_environment()
    h.become_subreaper()


def page_url(run):
    return "http://127.0.0.1:%d/" % run["port"]


class NavigationTest(unittest.TestCase):
    def test_ready_then_same_port_restart_then_new_port_restart(self):
        # Runs: 0 ready; 1 ready (after 0 exits with 3); 2 exits with 2 before
        # READY (after 1 exits with 4), so 3 gets a port of its own.
        with h.Run(plan=[{}, {}, {"exit": 2}, {}]) as r:
            r.start()
            first = r.wait_event(type="load")
            run0 = r.runs()[0]
            with self.subTest("READY loads the server's page"):
                self.assertEqual(first["href"], page_url(run0))
                self.assertEqual(first["server_pid"], run0["pid"])
                self.assertEqual(first["bound"], "function")
                self.assertEqual(run0["shell_pid"], r.proc.pid)

            with self.subTest("same-port restart calls the hook"):
                r.server_exit(run0["port"], 3)
                back = r.wait_event(type="back")
                run1 = r.runs()[1]
                self.assertEqual(run1["port"], run0["port"])
                self.assertEqual(back["page"], first["page"])  # the same document
                self.assertEqual(back["href"], page_url(run0))
                self.assertEqual(back["server_pid"], run1["pid"])  # sent once run 1 serves
                # The document is still the one loaded first: it runs a command.
                r.command("report({type: 'still-here'})")
                self.assertEqual(r.wait_event(type="still-here")["page"], first["page"])
                self.assertEqual(len(r.events(type="load")), 1)

            with self.subTest("new-port restart loads the page anew"):
                r.server_exit(run0["port"], 4)
                second = h.wait_for("a second page load",
                                    lambda: (r.events(type="load")[1:] or [None])[0])
                run2, run3 = r.runs()[2:4]
                self.assertEqual(run2["port"], run0["port"])
                self.assertEqual(run2["exit"], 2)
                self.assertNotEqual(run3["port"], run0["port"])
                self.assertEqual(second["href"], page_url(run3))
                self.assertEqual(second["server_pid"], run3["pid"])
                self.assertNotEqual(second["page"], first["page"])
                self.assertEqual(len(r.events(type="back")), 1)
                self.assertEqual(len(r.runs()), 4)

            with self.subTest("each exit is noted"):
                log = r.crash_log()
                for note in ["SERVER_EXIT 退出码 3，运行中退出", "SERVER_EXIT 退出码 4，运行中退出",
                             "SERVER_EXIT 退出码 2，没启动起来"]:
                    self.assertEqual(log.count(note), 1, note)

            r.x.send_delete(r.main_window())
            self.assertEqual(r.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
