"""Where the window goes as the server comes and goes: READY loads the page
from the server's port; a restart on the same port calls the page's hook
instead of reloading; a restart on a new port loads the page anew; a run
that dies before it serves the page leaves the loading page, never the
engine's error page, and the next run loads the page."""
import time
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

    def test_a_run_that_dies_before_serving_the_page(self):
        # Run 0 prints READY before it listens, then exits with 3: the
        # window's load is refused. Run 1 comes back on the same port and
        # takes a while before it listens.
        with h.Run(plan=[{"delay": 3.0, "ready_then_exit": 3}, {"delay": 3.0}]) as r:
            r.start()
            wid = r.main_window()
            loading = h.wait_for("the loading page", loading_page(wid), timeout=20, interval=0.1)

            run1 = r.wait_runs(2)[1]
            self.assertEqual(run1["port"], r.runs()[0]["port"])
            # While run 1 waits, the window shows the loading page again (its
            # text where it was, drawn anew: the glyphs' edges may differ).
            shots = 0
            until = time.monotonic() + 1.0
            while time.monotonic() < until:
                shot = h.screenshot(wid)
                self.assertTrue(same_drawing(shot, loading), "the window left the loading page: ink %s, "
                                "the loading page's %s" % (ink(shot), ink(loading)))
                shots += 1
            self.assertGreater(shots, 0)

            page = r.wait_event(type="load")
            self.assertEqual(page["href"], page_url(run1))
            self.assertEqual(page["server_pid"], run1["pid"])
            self.assertEqual(r.events(type="back"), [], "the hook went to a page that never loaded")
            self.assertEqual(r.crash_log().count("SERVER_EXIT 退出码 3，运行中退出"), 1)
            r.x.send_delete(r.main_window())
            self.assertEqual(r.wait_exit(), 0)


BACKGROUND = bytes((0x0B, 0x0A, 0x0C))  # the loading page's


def loading_page(wid):
    """A predicate for wait_for: the window's picture once it shows the
    loading page and has stopped changing (its background in the corner,
    text in the middle, the same picture twice in a row)."""
    last = [None]

    def settled():
        w, hgt, rgb = shot = h.screenshot(wid)
        previous, last[0] = last[0], shot
        if rgb[:3] != BACKGROUND or rgb == BACKGROUND * (w * hgt):
            return None
        return shot if shot == previous else None
    return settled


def ink(shot):
    """The box (left, top, right, bottom) of the pixels that are not the
    background, and how many there are; (None, 0) for a blank picture."""
    w, hgt, rgb = shot
    row_bg = BACKGROUND * w
    box, count = None, 0
    for y in range(hgt):
        row = rgb[y * w * 3:(y + 1) * w * 3]
        if row == row_bg:
            continue
        xs = [x for x in range(w) if row[x * 3:x * 3 + 3] != BACKGROUND]
        count += len(xs)
        l, t, r, b = box or (xs[0], y, xs[-1], y)
        box = (min(l, xs[0]), t, max(r, xs[-1]), y)
    return box, count


def same_drawing(shot, ref, slack=3):
    """True when shot shows what ref shows: the same size, the ink in the
    same place within a few pixels and about as much of it."""
    if shot[:2] != ref[:2]:
        return False
    (box, count), (ref_box, ref_count) = ink(shot), ink(ref)
    if not box or not ref_box:
        return box == ref_box
    return all(abs(a - b) <= slack for a, b in zip(box, ref_box)) and abs(count - ref_count) <= ref_count // 4


if __name__ == "__main__":
    unittest.main()
