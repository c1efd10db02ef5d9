"""What the window lets through: only the application's own top-level
document reaches the shell; other sites open in the user's browser; frames
load what they like but get no bridge; no page can break the shell (an
oversized message, a dying content process), and only clicks send another
site to the browser, a few times a minute."""
import json
import os
import signal
import sys
import unittest

import harness as h

MISMATCH = "function arguments mismatch"
STRAY_ID = 4242  # the number a foreign frame's call carries


def setUpModule():
    h.require_environment()
    h.become_subreaper()


class PageBoundaryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = h.ForeignSite(call_id=STRAY_ID)
        cls.r = h.Run(plan=[{}])
        try:
            cls.r.use_browser_stand_in()
            cls.r.start()
            cls.window = cls.r.main_window()
            cls.page = cls.r.wait_event(type="load")["page"]
        except BaseException:
            cls.r.__exit__(*sys.exc_info())
            cls.site.close()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            status = cls.r.close_and_end(cls.window)
        finally:
            cls.site.close()
        assert status == 0, "the shell ended with %s" % status

    # -- helpers

    def settle_a_call(self, tag):
        """A call the shell answers at once (a refusal); once it has settled,
        everything the page posted before it has been handled."""
        self.r.command("pick(%s, 1)" % json.dumps(tag))
        got = self.r.wait_event(type="settled", tag=tag, page=self.page)
        self.assertEqual((got["ok"], got["value"]), (False, MISMATCH))
        return got

    def still_here(self, tag):
        """The document loaded first still runs commands."""
        self.r.command("report({type: 'still-here', tag: %s})" % json.dumps(tag))
        self.assertEqual(self.r.wait_event(type="still-here", tag=tag)["page"], self.page)
        self.assertEqual(len(self.r.events(type="load")), 1, "the page was replaced")

    def trap(self, call_id):
        """Makes an answer or echo for call_id visible if one ever comes."""
        self.r.command(
            "window._rpc[%d] = {resolve: function (v) { report({type: 'stray', value: v}); },"
            " reject: function (v) { report({type: 'stray', value: v}); }}" % call_id)

    def echoes_of(self, call_id, page=None):
        return [e for e in self.r.events(type="message", page=page or self.page)
                if json.loads(e["data"]).get("id") == call_id]

    # -- cases

    def test_a_frame_of_another_origin_gets_no_bridge(self):
        self.trap(STRAY_ID)
        self.r.command("var f = document.createElement('iframe'); f.src = %s; document.body.appendChild(f);"
                       % json.dumps(self.site.url("/frame")))
        tried = h.wait_for("the frame to try every route", lambda: self.site.reported(type="frame-tried"))[0]
        self.assertEqual(tried["sorvekPickFolder"], "undefined")
        # No route toward the shell exists in the frame: the handlers, the
        # channel and the parent's document are out of its reach. An event
        # on its own document and a window message to the page can be sent,
        # and reach the page's scripts alone.
        for route, outcome in tried["outcome"].items():
            if route in ("own_event", "top_post_message"):
                self.assertEqual(outcome, "posted", route)
            else:
                self.assertIn("Error", outcome, route)
        self.settle_a_call("after the frame")
        self.assertEqual(self.r.dialogs(h.PICK_TITLE), [], "a chooser opened")
        self.assertEqual(self.r.events(type="stray"), [])
        self.assertEqual(self.echoes_of(STRAY_ID), [])
        self.assertEqual(self.site.reported(type="frame-message"), [])
        self.still_here("after the frame")

    def test_other_sites_go_to_the_browser_when_clicked_a_few_times_a_minute(self):
        before = len(self.r.browser_urls())
        # A script's navigations alone never reach the browser.
        scripted = [self.site.url("/page?via=script-" + how) for how in ("link", "location", "redirect", "open")]
        self.r.command("var a = document.createElement('a'); a.href = %s; document.body.appendChild(a); a.click();"
                       % json.dumps(scripted[0]))
        self.r.command("location.href = %s" % json.dumps(scripted[1]))
        self.r.command("location.href = '/goto?url=' + encodeURIComponent(%s)" % json.dumps(scripted[2]))
        self.r.command("report({type: 'scripted-open', value: String(window.open(%s))})" % json.dumps(scripted[3]))
        self.assertEqual(self.r.wait_event(type="scripted-open")["value"], "null")
        # Not a web address: dropped, and no error page replaces the page.
        self.r.command("location.href = 'mailto:someone@example.com'")
        self.still_here("after the scripts")

        # Clicks, each on a strip of the page: a link the server redirects
        # elsewhere (a sign-in step), a link with a target, a button that
        # calls window.open, and a fourth one, past the limit of three a
        # minute.
        redirected = self.site.url("/page?via=redirect")
        blank = self.site.url("/page?via=target")
        opened = self.site.url("/page?via=open")
        fourth = self.site.url("/page?via=fourth")
        strips = [
            "var e = document.createElement('a'); e.href = '/goto?url=' + encodeURIComponent(%s);" % json.dumps(redirected),
            "var e = document.createElement('a'); e.href = %s; e.target = '_blank';" % json.dumps(blank),
            "var e = document.createElement('button'); e.onclick = function () { report({type: 'opened', "
            "value: String(window.open(%s))}); };" % json.dumps(opened),
            "var e = document.createElement('a'); e.href = %s;" % json.dumps(fourth),
        ]
        self.r.command("".join(
            "(function () {" + js + "e.style.cssText = 'position:fixed;top:0;height:100%%;width:25%%;z-index:9;"
            "display:block;left:%d%%'; document.body.appendChild(e); })();" % (25 * i)
            for i, js in enumerate(strips)) + "report({type: 'strips'});")
        self.r.wait_event(type="strips")
        width, height = self.r.x.geometry(self.window)
        expected = [redirected, blank, opened]
        for i in range(4):
            h.xdotool("mousemove", "--window", str(self.window), str(width * (2 * i + 1) // 8), str(height // 2),
                      "click", "1")
            if i < 3:
                h.wait_for("click %d in the browser" % i, lambda: expected[i] in self.r.browser_urls())
        self.assertEqual(self.r.wait_event(type="opened")["value"], "null")
        self.r.command("document.querySelectorAll('button, a').forEach(function (e) { e.remove(); })")
        # The fourth click has been handled once the page runs a later command.
        self.still_here("after the clicks")

        self.assertEqual(sorted(self.r.browser_urls()[before:]), sorted(expected))
        mapped = [w for w in self.r.x.toplevels(self.r.proc.pid) if self.r.x.mapped(w)]
        self.assertEqual(mapped, [self.window], "a second window appeared")

    def test_only_the_pages_own_downloads_go_on_and_only_where_the_user_says(self):
        def written():
            return sorted(os.path.join(d, f) for d, _, files in os.walk(self.r.tmp) for f in files
                          if f.endswith(("own.txt", "foreign.txt", "inline.txt")))

        # A frame of another site that answers with a file, and a data:
        # address saved by a script: nothing asks, nothing is written.
        self.r.command("var f = document.createElement('iframe'); f.src = %s; document.body.appendChild(f);"
                       % json.dumps(self.site.url("/attachment")))
        h.wait_for("the frame's request", lambda: "/attachment" in self.site.requests)
        self.r.command("var a = document.createElement('a'); a.href = 'data:text/plain,inline';"
                       "a.download = 'inline.txt'; document.body.appendChild(a); a.click();")
        self.still_here("after the foreign downloads")
        self.assertEqual(self.r.dialogs(h.SAVE_TITLE), [])

        # The page's own file: the user is asked where it goes; cancelled,
        # it goes nowhere.
        self.r.command("var a = document.createElement('a'); a.href = '/attachment?name=own.txt';"
                       "document.body.appendChild(a); a.click();")
        dialog = self.r.wait_dialog(h.SAVE_TITLE)
        self.r.x.send_delete(dialog)
        h.wait_for("the save dialog gone", lambda: not self.r.dialogs(h.SAVE_TITLE), timeout=10)
        self.r.command("document.querySelectorAll('iframe, a').forEach(function (e) { e.remove(); })")
        self.still_here("after the page's own download")
        self.assertEqual(written(), [])

    def test_an_oversized_message_is_dropped_and_costs_the_shell_nothing(self):
        before = self.r.peak_memory()
        self.r.command("window.chrome.webview.postMessage(JSON.stringify({id: 77, method: 'sorvekPickFolder',"
                       " params: ['x'.repeat(64 << 20)]})); report({type: 'posted-big'})")
        self.r.wait_event(type="posted-big")
        self.settle_a_call("after the big message")
        grown = self.r.peak_memory() - before
        # Decoding 64 MiB of JSON would take about twenty times that.
        self.assertLess(grown, 64 << 20, "the shell's peak grew by %d bytes" % grown)
        self.assertIsNone(self.r.proc.poll())
        self.assertEqual(self.echoes_of(77), [])
        self.assertEqual(self.r.dialogs(h.PICK_TITLE), [])


class ContentProcessTest(unittest.TestCase):
    def test_a_killed_content_process_is_noted_and_the_page_loaded_again(self):
        with h.Run(plan=[{}]) as r:
            r.start()
            win = r.main_window()
            first = r.wait_event(type="load")
            # The process behind the page, once it is the only one (the
            # engine may still be starting a spare one just after the load).
            procs = h.wait_for("one web process", lambda: r.web_processes() if len(r.web_processes()) == 1
                               else None)
            os.kill(procs[0], signal.SIGKILL)
            again = h.wait_for("the page to load again",
                               lambda: next((e for e in r.events(type="load") if e["page"] != first["page"]), None))
            self.assertEqual(again["href"], first["href"])
            self.assertEqual(again["server_pid"], first["server_pid"])
            self.assertEqual(r.crash_log().count("PAGE_CRASH"), 1, r.crash_log())
            self.assertIn("PAGE_CRASH 页面进程意外退出，重新载入页面", r.crash_log())
            # The window works as before: the new document calls and is answered.
            r.command("pick('after the crash', 1)")
            got = r.wait_event(type="settled", tag="after the crash", page=again["page"])
            self.assertEqual(got["value"], MISMATCH)
            r.x.send_delete(win)
            self.assertEqual(r.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
