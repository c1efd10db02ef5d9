"""The page's web process runs in WebKitGTK's sandbox: a mount namespace of
its own in which the shell's files are not there, no new privileges, a
system-call filter. Where the sandbox cannot start (a tool missing, no user
namespaces), WebKitGTK would end the whole program at the first page; the
shell says why on standard error and shows the page without it."""
import os
import signal
import subprocess
import unittest

import harness as h

WARNING = "Sorvek Music: warning: the page runs without the web engine's sandbox: "


def setUpModule():
    h.require_environment()
    h.become_subreaper()


def status_of(pid):
    """The fields of /proc/PID/status that tell the sandbox."""
    with open("/proc/%d/status" % pid) as f:
        fields = dict(line.split(":", 1) for line in f if ":" in line)
    return {k: fields[k].strip() for k in ("NoNewPrivs", "Seccomp")}


def mount_namespace(pid):
    return os.readlink("/proc/%d/ns/mnt" % pid)


def sees(pid, path):
    """Whether path exists in the file system as process pid sees it."""
    return os.path.lexists("/proc/%d/root%s" % (pid, path))


class SandboxTest(unittest.TestCase):
    def assert_sandboxed(self, r, pid):
        self.assertNotEqual(mount_namespace(pid), mount_namespace(r.proc.pid))
        # 2: a filter of system calls is in force.
        self.assertEqual(status_of(pid), {"NoNewPrivs": "1", "Seccomp": "2"})
        # The shell's files are not in its file system: neither crash.log,
        # nor the cookie store, nor the install folder.
        for path in (os.path.join(r.data, "crash.log"), os.path.join(r.data, "webview", "cookies.sqlite"),
                     os.path.join(r.install, "sorvek-music")):
            self.assertTrue(os.path.exists(path), path)
            self.assertFalse(sees(pid, path), "the web process sees %s" % path)

    def test_the_page_runs_sandboxed_and_keeps_its_storage(self):
        # The run writes to standard error, so that crash.log exists.
        with h.Run(plan=[{"stderr": "an error line"}]) as r:
            r.start()
            win = r.main_window()
            first = r.wait_event(type="load")
            h.wait_for("crash.log", lambda: "an error line" in r.crash_log())
            procs = h.wait_for("one web process", lambda: r.web_processes() if len(r.web_processes()) == 1
                               else None)
            self.assert_sandboxed(r, procs[0])

            # What the page stores lives outside its process: the network
            # process keeps it under the data folder. A new web process (the
            # old one killed) reads it back.
            r.command("localStorage.setItem('kept', '歌 1');"
                      "var o = indexedDB.open('e2e', 1);"
                      "o.onupgradeneeded = function () { o.result.createObjectStore('s'); };"
                      "o.onsuccess = function () { var t = o.result.transaction('s', 'readwrite');"
                      "  t.objectStore('s').put('曲 2', 'k');"
                      "  t.oncomplete = function () { report({type: 'stored'}); }; };"
                      "o.onerror = function () { report({type: 'stored', error: String(o.error)}); };")
            stored = r.wait_event(type="stored", page=first["page"])
            self.assertNotIn("error", stored)
            os.kill(procs[0], signal.SIGKILL)
            again = h.wait_for("the page to load again", lambda: next(
                (e for e in r.events(type="load") if e["page"] != first["page"]), None))
            r.command("var o = indexedDB.open('e2e', 1);"
                      "o.onsuccess = function () { var g = o.result.transaction('s').objectStore('s').get('k');"
                      "  g.onsuccess = function () { report({type: 'read', local: localStorage.getItem('kept'),"
                      "    indexed: g.result}); }; };"
                      "o.onerror = function () { report({type: 'read', error: String(o.error)}); };")
            read = r.wait_event(type="read", page=again["page"])
            self.assertEqual((read.get("local"), read.get("indexed")), ("歌 1", "曲 2"), read)
            # The new process is in a sandbox of its own too.
            procs = h.wait_for("the new web process", lambda: [p for p in r.web_processes() if p != procs[0]])
            self.assert_sandboxed(r, procs[0])

            r.x.send_delete(win)
            self.assertEqual(r.wait_exit(), 0)
            self.assertNotIn(WARNING, r.shell_output())


def user_namespaces():
    """Whether this process may make a user namespace (the wrappers below
    need one)."""
    return subprocess.run(["unshare", "--user", "--map-root-user", "true"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


class NoSandboxTest(unittest.TestCase):
    def test_where_the_sandbox_cannot_start_the_shell_says_why_and_shows_the_page(self):
        if not user_namespaces():
            self.skipTest("no user namespaces here: the wrappers that take the sandbox's tools away need one")

        def hidden(tool):
            """The shell in a mount namespace of its own where tool is an
            empty file that cannot be run."""
            def wrapper(r):
                empty = os.path.join(r.tmp, "empty")
                open(empty, "w").close()
                return ["unshare", "--user", "--map-root-user", "--mount",
                        "sh", "-c", 'mount --bind "$0" "$1" && exec "$2"', empty, tool]
            return wrapper

        def no_user_namespaces(r):
            # In a user namespace of its own that may make none below it, the
            # shell runs without any capability, as a user's program does.
            return ["unshare", "--user", "--map-root-user",
                    "sh", "-c", 'echo 0 > /proc/sys/user/max_user_namespaces && '
                                'exec setpriv --bounding-set=-all --inh-caps=-all "$0"']

        cases = [
            ("no bubblewrap", hidden("/usr/bin/bwrap"), "/usr/bin/bwrap: Permission denied"),
            ("no D-Bus proxy", hidden("/usr/bin/xdg-dbus-proxy"), "/usr/bin/xdg-dbus-proxy: Permission denied"),
            ("no user namespaces", no_user_namespaces,
             "/usr/bin/bwrap cannot make the sandbox here: bwrap: Creating new namespace failed: "),
        ]
        for what, wrapper, why in cases:
            with self.subTest(what), h.Run(plan=[{}]) as r:
                r.start(wrapper(r))
                win = r.main_window()
                r.wait_event(type="load")
                procs = h.wait_for("a web process", r.web_processes)
                self.assertEqual(mount_namespace(procs[0]), mount_namespace(r.proc.pid))
                warnings = [line for line in r.shell_output().split("\n") if line.startswith(WARNING)]
                self.assertEqual(len(warnings), 1, r.shell_output())
                self.assertTrue(warnings[0].startswith(WARNING + why), warnings[0])
                r.x.send_delete(win)
                self.assertEqual(r.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
