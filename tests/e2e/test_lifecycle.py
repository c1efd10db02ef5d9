"""How the program ends: closing the window takes the server and everything
it started along; a second start presents the first window and leaves; the
fatal stops and the incomplete install show a dialog, then end with 0."""
import os
import signal
import stat
import time
import unittest

import harness as h

BUS = None


def setUpModule():
    global BUS
    h.require_environment()
    h.become_subreaper()
    BUS = h.AccessibilityBus()


def tearDownModule():
    if BUS:
        BUS.close()


class CloseTest(unittest.TestCase):
    def test_closing_the_window_ends_server_and_grandchild(self):
        def after_ready(r):
            r.wait_event(type="load")

        def before_ready(r):
            h.wait_for("the grandchild", lambda: r.runs() and "grandchild" in r.runs()[0])

        cases = [("after READY", {"grandchild": True}, after_ready),
                 ("while the server is starting", {"ready": False, "grandchild": True}, before_ready)]
        for what, plan, wait in cases:
            with self.subTest(what), h.Run(plan=[plan]) as r:
                r.start()
                win = r.main_window()
                wait(r)
                run = r.runs()[0]
                server, grandchild = run["pid"], run["grandchild"]
                self.assertTrue(h.alive(server) and h.alive(grandchild))
                self.assertEqual(os.getpgid(grandchild), run["pgid"])

                r.x.send_delete(win)
                self.assertEqual(r.wait_exit(), 0)
                h.wait_for("server and grandchild to end",
                           lambda: not h.alive(server) and not h.alive(grandchild), timeout=5)
                # Nothing else the shell started (web processes included)
                # outlives it either.
                h.wait_for("every process of the run to end", lambda: not r.leftovers(), timeout=10)
                self.assertEqual(len(r.runs()), 1)
                self.assertNotIn("SERVER_EXIT", r.crash_log())  # the stop is no crash


class KilledShellTest(unittest.TestCase):
    def test_a_shell_killed_outright_takes_its_servers_tree_along(self):
        with h.Run(plan=[{"grandchild": True, "detached": True}]) as r:
            r.start()
            r.main_window()
            r.wait_event(type="load")
            run = r.runs()[0]
            tree = [run["pid"], run["grandchild"], run["detached"]]
            self.assertTrue(all(h.alive(pid) for pid in tree))
            self.assertNotEqual(os.getsid(run["detached"]), os.getsid(run["pid"]))
            # What the server was told still names the shell itself.
            self.assertEqual(run["shell_pid"], r.proc.pid)

            killed = time.monotonic()
            os.kill(r.proc.pid, signal.SIGKILL)
            r.wait_exit()
            h.wait_for("every process of the run to end", lambda: not any(h.alive(pid) for pid in tree),
                       timeout=max(0.0, 1.0 - (time.monotonic() - killed)), interval=0.01)


class CrashLogTest(unittest.TestCase):
    def test_a_crash_log_that_is_no_regular_file_is_left_alone(self):
        def fifo(r):
            os.mkfifo(os.path.join(r.data, "crash.log"))

        def link(r):
            with open(os.path.join(r.tmp, "elsewhere.log"), "wb") as f:
                f.write(b"o" * 600000)
            os.symlink(os.path.join(r.tmp, "elsewhere.log"), os.path.join(r.data, "crash.log"))

        # The first run writes to its standard error and exits, so that both
        # the server's lines and a note are due.
        plan = [{"stderr": "an error line", "exit": 3}, {}]
        for what, make, is_kind in [("a FIFO", fifo, stat.S_ISFIFO), ("a link", link, stat.S_ISLNK)]:
            with self.subTest(what), h.Run(plan=plan) as r:
                make(r)
                r.start()
                win = r.main_window()
                r.wait_event(type="load")
                self.assertEqual(len(r.runs()), 2)
                r.x.send_delete(win)
                self.assertEqual(r.wait_exit(), 0)
                self.assertTrue(is_kind(os.lstat(os.path.join(r.data, "crash.log")).st_mode))
                if what == "a link":
                    with open(os.path.join(r.tmp, "elsewhere.log"), "rb") as f:
                        self.assertEqual(f.read(), b"o" * 600000)


class FileModeTest(unittest.TestCase):
    def test_what_the_shell_keeps_in_the_data_folder_is_the_users_alone(self):
        # With umask 0, a mode seen is the one the shell chose. The web
        # view's folder holds the cookies and the page's storage.
        with h.Run(plan=[{"stderr": "an error line"}]) as r:
            r.start(umask=0)
            win = r.main_window()
            r.wait_event(type="load")
            h.wait_for("the server's line in crash.log", lambda: "an error line" in r.crash_log())
            r.x.send_delete(win)
            self.assertEqual(r.wait_exit(), 0)
            modes = {name: oct(stat.S_IMODE(os.stat(os.path.join(r.data, name)).st_mode))
                     for name in ("crash.log", "webview")}
            self.assertEqual(modes, {"crash.log": "0o600", "webview": "0o700"})


class SecondInstanceTest(unittest.TestCase):
    def test_second_start_presents_the_first_window_and_ends(self):
        with h.Run(plan=[{}]) as r:
            r.start()
            win = r.main_window()
            r.wait_event(type="load")
            # Without a window manager, iconifying a window is unmapping it.
            h.xdotool("windowunmap", "--sync", str(win))
            self.assertFalse(r.x.mapped(win))

            second = r.start()
            self.assertEqual(r.wait_exit(second), 0)
            h.wait_for("the first window to be shown again", lambda: r.x.mapped(win), timeout=10)
            self.assertEqual(len(r.runs()), 1)
            self.assertEqual(len(r.events(type="load")), 1)

            r.x.send_delete(win)
            self.assertEqual(r.wait_exit(), 0)


    def test_an_instance_started_past_the_check_leaves_the_first_reachable(self):
        with h.Run(plan=[{}, {}]) as r:
            r.start()
            win = r.main_window()
            r.wait_event(type="load")
            # A second instance allowed to run beside the first, then closed.
            r.env = dict(r.env, SORVEK_ALLOW_MULTI="1")
            extra = r.start()
            extra_win = h.wait_for("the extra window", lambda: next(
                (w for w in r.x.toplevels(extra.pid, h.TITLE)
                 if r.x.wm_class(w) == "webview" and r.x.mapped(w)), None))
            r.x.send_delete(extra_win)
            self.assertEqual(r.wait_exit(extra), 0)
            del r.env["SORVEK_ALLOW_MULTI"]

            h.xdotool("windowunmap", "--sync", str(win))
            third = r.start()
            self.assertEqual(r.wait_exit(third), 0)
            h.wait_for("the first window to be shown again", lambda: r.x.mapped(win), timeout=10)
            r.x.send_delete(win)
            self.assertEqual(r.wait_exit(), 0)


class SignalTest(unittest.TestCase):
    def test_a_stop_signal_ends_the_program_even_with_the_chooser_open(self):
        with h.Run(plan=[{"grandchild": True}]) as r:
            r.start()
            r.main_window()
            r.wait_event(type="load")
            run = r.runs()[0]
            r.on_key("window.sorvekPickFolder()", "chooser")
            r.wait_dialog(h.PICK_TITLE)
            os.kill(r.proc.pid, signal.SIGTERM)
            self.assertEqual(r.wait_exit(timeout=10), 0)
            h.wait_for("server and grandchild to end",
                       lambda: not h.alive(run["pid"]) and not h.alive(run["grandchild"]), timeout=5)


class FatalBoxTest(unittest.TestCase):
    def test_the_window_closes_while_the_fatal_box_is_open(self):
        # The box grabs nothing: the window's close button still ends the
        # program in order, as on Windows.
        with h.Run(plan=[{}, {"exit": 7}]) as r:
            r.start()
            win = r.main_window()
            r.wait_event(type="load")
            r.server_exit(r.runs()[0]["port"], 3)
            r.wait_dialog(h.TITLE)
            self.assertTrue(r.x.mapped(win))
            r.x.send_delete(win)
            self.assertEqual(r.wait_exit(), 0)
            h.wait_for("every process of the run to end", lambda: not r.leftovers(), timeout=10)
            self.assertEqual(len(r.runs()), 4)


class EndingDialogTest(unittest.TestCase):
    def test_dialogs_that_end_the_program(self):
        def interpreter_removed(r):
            r.wait_event(type="load")
            run = r.runs()[0]
            os.unlink(r.python)
            r.server_exit(run["port"], 3)

        cases = [
            # what, plan, interpreter, action, text begins, text holds, runs,
            # crash.log notes, close by
            ("a server that exits at once every time", [{"exit": 7}], True, None,
             "本地服务反复退出", lambda r: ["退出码 7", r.data], 4,
             {"SERVER_EXIT 退出码 7，没启动起来": 4}, "Return"),
            ("the interpreter removed after the first run", [{}], True, interpreter_removed,
             "本地服务启动失败：", lambda r: [r.python], 1,
             {"SERVER_EXIT 退出码 3，运行中退出": 1}, "Return"),
            ("no interpreter in the install folder", [{}], False, None,
             "安装文件不完整，", lambda r: [], 0, {}, "close"),
        ]
        for what, plan, python, action, begins, holds, runs, notes, close_by in cases:
            with self.subTest(what), h.Run(plan=plan, python=python, bus=BUS) as r:
                r.start()
                if action:
                    action(r)
                dialog = r.wait_dialog(h.TITLE)
                texts = BUS.dialog_texts(r.proc.pid)
                text = next((t for t in texts if t.startswith(begins)), None)
                self.assertIsNotNone(text, texts)
                for part in holds(r):
                    self.assertIn(part, text)
                if not python:  # the dialog comes instead of the window
                    self.assertNotIn("webview", [r.x.wm_class(w) for w in r.x.toplevels(r.proc.pid)])

                if close_by == "Return":
                    h.focus(dialog)
                    h.xdotool("key", "Return")
                else:
                    r.x.send_delete(dialog)
                self.assertEqual(r.wait_exit(), 0)
                self.assertEqual(len(r.runs()), runs)
                for note, count in notes.items():
                    self.assertEqual(r.crash_log().count(note), count, note)
                h.wait_for("every process of the run to end", lambda: not r.leftovers(), timeout=10)


if __name__ == "__main__":
    unittest.main()
