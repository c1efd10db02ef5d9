"""window.sorvekPickFolder() against the real GTK folder chooser, driven
with the keyboard the way a user would, and seen from the page: what each
promise settles with, how calls are numbered, and the echo that precedes
each answer."""
import json
import os
import sys
import unittest

import harness as h

MISMATCH = "function arguments mismatch"
# The rejection of a chosen folder whose path is no text (base/texts.h).
UNREADABLE = "这个文件夹的名字里有无法识别的字符，请换一个文件夹"

BUS = None


def setUpModule():
    global BUS
    h.require_environment()
    h.become_subreaper()
    BUS = h.AccessibilityBus()


def tearDownModule():
    if BUS:
        BUS.close()


def choose(dialog, folder):
    """Types folder into the chooser and accepts it."""
    h.focus(dialog)
    # Away from the recent files (where a typed folder is not taken) to the
    # home folder, then the location field, whose text (the folder shown, or
    # a completion) the typed path replaces as a whole.
    h.xdotool("key", "alt+Home", "ctrl+l", "ctrl+a")
    h.xdotool("type", "--delay", "20", folder + "/")
    h.xdotool("key", "Return")


def cancel(dialog):
    h.focus(dialog)
    h.xdotool("key", "Escape")


class PickFolderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.r = h.Run(plan=[{}])
        r = cls.r
        try:
            cls.plain = os.path.join(r.tmp, "downloads")
            cls.odd = os.path.join(r.tmp, "歌 & 🎵")  # a character outside the BMP
            cls.other = os.path.join(r.tmp, "second")
            for d in (cls.plain, cls.odd, cls.other):
                os.mkdir(d)
            r.bind_characters(cls.odd)
            r.start()
            cls.window = r.main_window()
            cls.page = r.wait_event(type="load")["page"]
        except BaseException:
            r.__exit__(*sys.exc_info())
            raise

    @classmethod
    def tearDownClass(cls):
        status = cls.r.close_and_end(cls.window)
        assert status == 0, "the shell ended with %s" % status

    def tearDown(self):
        # A failed case may leave a chooser open: close it for the next one.
        for d in self.r.dialogs(h.PICK_TITLE)[::-1]:
            cancel(d)
        h.wait_for("no folder chooser", lambda: not self.r.dialogs(h.PICK_TITLE), timeout=10)

    # -- helpers

    def call(self, tag, args="", key=True):
        """A call of the page's, made when the user presses a key (key) or
        by a script alone."""
        js = "pick(%s%s)" % (json.dumps(tag), ", " + args if args else "")
        if key:
            self.r.on_key(js, tag, self.window)
        else:
            self.r.command(js)
        return self.r.wait_event(type="called", tag=tag, page=self.page)

    def settled(self, tag):
        return self.r.wait_event(type="settled", tag=tag, page=self.page)

    def echo(self, call_id):
        """The message event that echoed the request of call call_id."""
        return h.wait_for("the echo of call %d" % call_id, lambda: next(
            (e for e in self.r.events(type="message", page=self.page)
             if json.loads(e["data"])["id"] == call_id), None))

    def reload(self):
        before = {e["page"] for e in self.r.events(type="load")}
        self.r.command("location.reload()")
        type(self).page = h.wait_for("the page to load again", lambda: next(
            (e["page"] for e in self.r.events(type="load") if e["page"] not in before), None))

    def assert_echo_then_answer(self, called, settled, params):
        echo = self.echo(called["id"])
        self.assertEqual(json.loads(echo["data"]),
                         {"id": called["id"], "method": "sorvekPickFolder", "params": params})
        self.assertLess(echo["n"], settled["n"], "the answer came before the echo")

    # -- cases

    def test_choice_reaches_the_page_unchanged(self):
        cases = [("a folder", self.plain, self.plain),
                 ("a folder with & and a character outside the BMP", self.odd, self.odd),
                 ("cancel", None, "")]
        for what, folder, expected in cases:
            with self.subTest(what):
                tag = "choice: " + what
                called = self.call(tag)
                dialog = self.r.wait_dialog(h.PICK_TITLE)
                self.assertEqual(self.r.x.transient_for(dialog), self.window)
                if folder is None:
                    cancel(dialog)
                else:
                    choose(dialog, folder)
                got = self.settled(tag)
                self.assertTrue(got["ok"], got)
                self.assertEqual((got["kind"], got["value"]), ("string", expected))
                self.assertEqual(self.r.dialogs(h.PICK_TITLE), [])
                self.assert_echo_then_answer(called, got, [])

    def test_arguments_mismatch_rejects_without_a_dialog(self):
        for what, args, params in [("1", "1", [1]), ("undefined", "undefined", [None])]:
            with self.subTest(what):
                tag = "mismatch: " + what
                called = self.call(tag, args)
                self.assertEqual(called["argc"], 1)
                got = self.settled(tag)
                self.assertFalse(got["ok"], got)
                self.assertEqual((got["kind"], got["value"]), ("string", MISMATCH))
                self.assertEqual(self.r.dialogs(h.PICK_TITLE), [])
                self.assert_echo_then_answer(called, got, params)

    def test_calls_are_numbered_per_document(self):
        self.reload()
        first = self.call("first")
        self.assertEqual(first["id"], 1)
        dialog = self.r.wait_dialog(h.PICK_TITLE)
        # A second call while the first one's chooser is open gets no
        # chooser of its own: it settles at once, as a cancel.
        second = self.call("second", key=False)
        self.assertEqual(second["id"], 2)
        got2 = self.settled("second")
        self.assertEqual((got2["ok"], got2["value"]), (True, ""))
        self.assert_echo_then_answer(second, got2, [])
        self.assertEqual(self.r.dialogs(h.PICK_TITLE), [dialog])
        self.assertEqual(self.r.events(type="settled", tag="first", page=self.page), [])

        choose(dialog, self.other)
        got1 = self.settled("first")
        self.assertEqual(got1["value"], self.other)
        self.assert_echo_then_answer(first, got1, [])

        # A new document counts from 1 again.
        self.reload()
        again = self.call("after reload", "1")
        self.assertEqual(again["id"], 1)
        got = self.settled("after reload")
        self.assertEqual(got["value"], MISMATCH)
        self.assert_echo_then_answer(again, got, [1])

    def test_twenty_calls_in_one_tick_open_one_chooser(self):
        tags = ["burst %d" % i for i in range(20)]
        self.r.on_key("%s.forEach(function (t) { pick(t); })" % json.dumps(tags), "burst", self.window)
        dialog = self.r.wait_dialog(h.PICK_TITLE)
        later = [self.settled(t) for t in tags[1:]]
        self.assertEqual({(g["ok"], g["value"]) for g in later}, {(True, "")})
        self.assertEqual(self.r.dialogs(h.PICK_TITLE), [dialog])
        self.assertEqual(self.r.events(type="settled", tag=tags[0], page=self.page), [])
        cancel(dialog)
        got = self.settled(tags[0])
        self.assertEqual(got["value"], "")
        # Each was echoed before its own answer.
        for tag in tags:
            called = self.r.wait_event(type="called", tag=tag, page=self.page)
            self.assert_echo_then_answer(called, self.settled(tag), [])

    def test_an_answer_never_reaches_the_document_that_replaced_the_asking_one(self):
        self.reload()
        asking = self.page
        called = self.call("before the reload")
        dialog = self.r.wait_dialog(h.PICK_TITLE)
        self.reload()
        # The new document's first call would carry the same number: a
        # stand-in for it shows any answer or echo that comes its way.
        self.r.command("window._rpc[1] = {resolve: function (v) { report({type: 'stray', value: v}); },"
                       " reject: function (v) { report({type: 'stray', value: v}); }}; window._rpc.nextSeq = 2;")
        choose(dialog, self.plain)
        h.wait_for("the chooser to close", lambda: not self.r.dialogs(h.PICK_TITLE), timeout=10)
        # Answered in order after whatever the old call had left to say.
        after = self.call("after the chooser", "1")
        self.assertEqual(after["id"], 2)
        self.assertEqual(self.settled("after the chooser")["value"], MISMATCH)
        self.assertEqual(self.r.events(type="stray"), [])
        self.assertEqual([e for e in self.r.events(type="message", page=self.page)
                          if json.loads(e["data"])["id"] == called["id"]], [])
        self.assertEqual(self.r.events(type="settled", tag="before the reload", page=asking), [])

    def test_a_chooser_opens_once_for_each_key_or_click_of_the_user(self):
        # A script's call alone opens none.
        self.call("by a script", key=False)
        self.assertEqual((self.settled("by a script")["value"]), "")
        # A page that calls again whenever a call settles gets the chooser
        # once for the key that began it; the calls after its cancel settle
        # at once.
        self.r.on_key("window.loops = 0; (function again() { window.sorvekPickFolder().then(function (v) {"
                      " report({type: 'looped', n: ++window.loops, value: v}); if (window.loops < 30) again(); });"
                      " })();", "loop", self.window)
        dialog = self.r.wait_dialog(h.PICK_TITLE)
        cancel(dialog)
        last = self.r.wait_event(type="looped", n=30, page=self.page)
        self.assertEqual(last["value"], "")
        self.assertEqual(self.r.dialogs(h.PICK_TITLE), [])
        # The user's next key opens the next one.
        self.call("the next key")
        cancel(self.r.wait_dialog(h.PICK_TITLE))
        self.assertEqual(self.settled("the next key")["value"], "")

class UnnamableFolderTest(unittest.TestCase):
    """A folder whose name holds a byte that is not UTF-8 has no text that
    names it: GTK shows it as "bad\ufffd (invalid encoding)", and a path
    with U+FFFD would name another folder. The page's promise rejects
    instead, and the chooser goes on working."""

    def test_a_folder_whose_name_is_not_utf8_rejects_the_call(self):
        # The dialog is read through the accessibility bus, so that each key
        # waits for the list it acts on.
        with h.Run(plan=[{}], bus=BUS) as r:
            os.mkdir(os.fsencode(r.home) + b"/bad\xff")  # the home folder's only entry
            plain = os.path.join(r.tmp, "plain")
            os.mkdir(plain)
            r.start()
            win = r.main_window()
            page = r.wait_event(type="load")["page"]
            pid = r.proc.pid

            r.on_key("pick('unnamable')", "unnamable", win)
            called = r.wait_event(type="called", tag="unnamable", page=page)
            dialog = r.wait_dialog(h.PICK_TITLE)
            h.focus(dialog)
            h.xdotool("key", "alt+Home")
            BUS.wait_node(pid, h.PICK_TITLE, "TABLE_CELL", "bad\ufffd")
            # Back from the location field to the list, down to its one row,
            # into that folder, whose button the path bar then shows; Return
            # there chooses the folder shown.
            h.xdotool("key", "shift+Tab", "Down", "Return")
            BUS.wait_node(pid, h.PICK_TITLE, "TOGGLE_BUTTON", "bad\ufffd")
            h.xdotool("key", "Return")
            got = r.wait_event(type="settled", tag="unnamable", page=page)
            self.assertEqual((got["ok"], got["kind"], got["value"]), (False, "string", UNREADABLE))
            self.assertEqual(r.dialogs(h.PICK_TITLE), [])
            echo = h.wait_for("the echo", lambda: next(
                (e for e in r.events(type="message", page=page) if json.loads(e["data"])["id"] == called["id"]),
                None))
            self.assertLess(echo["n"], got["n"], "the answer came before the echo")

            # The next call opens the chooser again and gets its folder.
            r.on_key("pick('after')", "after", win)
            choose(r.wait_dialog(h.PICK_TITLE), plain)
            after = r.wait_event(type="settled", tag="after", page=page)
            self.assertEqual((after["ok"], after["value"]), (True, plain))
            r.x.send_delete(win)
            self.assertEqual(r.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
