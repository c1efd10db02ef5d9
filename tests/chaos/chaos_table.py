"""The chaos table: the real Linux shell, built with the scaled-down timings
of chaos_timings.cpp, against each fault a server or a user can cause.

Every case is one run in a temporary install folder (tests/e2e/harness.py)
with the stand-in server (tests/e2e/server.py) following the case's plan.
For each case the table states:
  processes left  every process the run started (server, grandchildren, web
                  processes) still alive 5 s after the shell ended
  notes lost      the shell's notes the case owes crash.log and that are
                  not there, of those due ("dropped by rule" where crash.log
                  is no usable file and notes are dropped on purpose)
  hang            the shell did not end within 20 s of the step that ends it
  exit status     the shell's own
The cases' names and the units of their details (seconds with one decimal,
KiB, MiB) are those of the Windows table (tests/win/window/chaos_test.cpp).
The table goes to standard output and to $SORVEK_CHAOS_TABLE, its records
(merge_tables.py says what they hold) to the same name ending in .json; the
run fails when any row is off.
"""
import collections
import datetime
import json
import os
import platform
import re
import signal
import socket
import stat
import sys
import time
import traceback

import harness as h
import merge_tables

NOTE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[窗口\] ([A-Z][A-Z0-9_]*) ", re.M)
END_WITHIN = 20.0
LEFT_WITHIN = 5.0
LOG_BOUND = 524288 + 65536  # the size rule's limit plus one (64 KiB) piece


class Case:
    def __init__(self, name, plan, drive, notes=None, status=0, prepare=None, log_usable=True):
        self.name, self.plan, self.drive = name, plan, drive
        self.notes = notes or {}
        self.status, self.prepare, self.log_usable = status, prepare, log_usable


CASES = []


def case(name, plan, **kw):
    def register(drive):
        CASES.append(Case(name, plan, drive, **kw))
        return drive
    return register


# ---------------------------------------------------------------- steps

def loaded(r):
    r.main_window()
    return r.wait_event(type="load")


def close(r):
    r.x.send_delete(r.main_window(timeout=5))


def since(started):
    """Seconds from then to now, as the details write them."""
    return "%.1f s" % (time.monotonic() - started)


def close_fatal_box(r, timeout=40):
    """Waits for the message box that ends the program and presses Return;
    gives the time from the start to the box."""
    box = r.wait_dialog(h.TITLE, timeout=timeout)
    at = since(r.started)
    h.focus(box)
    h.xdotool("key", "Return")
    return at


def notes(r):
    return collections.Counter(NOTE.findall(r.crash_log()))


def ports(r):
    return [run["port"] for run in r.runs()]


def runs_on(ports):
    n = len(set(ports))
    return "%d runs on %d port%s" % (len(ports), n, "" if n == 1 else "s")


def served_by_run(r, k):
    """The page's load or hook event answered by run k, once there."""
    runs = r.runs()
    if len(runs) <= k:
        return None
    return next((e for e in r.events() if e["type"] in ("load", "back") and e["server_pid"] == runs[k]["pid"]),
                None)


def written(pid):
    """Bytes pid has written so far."""
    try:
        with open("/proc/%d/io" % pid) as f:
            return int(next(l for l in f if l.startswith("wchar:")).split()[1])
    except (OSError, StopIteration):
        return 0


# ---------------------------------------------------------------- servers

def ending_case(name, plan, notes, how, new_ports=False):
    """Every run ends the same way: four runs within the restart window end
    the program through the fatal box."""
    @case(name, [plan], notes=notes)
    def drive(r):
        r.main_window()
        box_at = close_fatal_box(r)
        if new_ports:
            assert len(set(ports(r))) == len(r.runs()), "ports %s: expected a new one for each run" % ports(r)
        return "%s%s; the fatal box after %s, closed with OK" % (runs_on(ports(r)), how, box_at)


ending_case("silent server (never READY)", {"ready": False}, {"START_TIMEOUT": 4, "SERVER_EXIT": 4},
            ", each killed at the start timeout")
ending_case("crash loop (exit 1 after READY)", {"crash": [0.2, 1]}, {"SERVER_EXIT": 4},
            ", each ending 0.2 s after READY")
ending_case("exit 2 loop (before READY)", {"exit": 2}, {"SERVER_EXIT": 4}, " (a new one each time)",
            new_ports=True)


def ping_case(mode, name, how=""):
    @case("/api/ping " + name, [{"ping": mode}, {}], notes={"PING_DEAD": 1, "SERVER_EXIT": 1})
    def drive(r):
        loaded(r)
        started = time.monotonic()
        h.wait_for("the PING_DEAD note", lambda: "PING_DEAD" in r.crash_log(), timeout=30)
        dead = since(started)
        r.wait_event(type="back", timeout=30)
        back = since(started)
        close(r)
        return "%sPING_DEAD %s after the page; %s, the page told the server is back %s after the page; closed" % (
            how, dead, runs_on(ports(r)), back)


ping_case("hang", "hanging")
ping_case("trickle", "trickling (a byte at a time)", "a byte of the body every 0.2 s: ")
ping_case("redirect", "redirecting without end", "to itself: ")
for _status in ("204", "404", "500", "503"):
    ping_case(_status, "answering " + _status)


@case("1 GiB on stdout after READY", [{"stdout": 1 << 30}])
def stdout_gib(r):
    loaded(r)
    started = time.monotonic()
    h.wait_for("the server to write 1 GiB", lambda: os.path.exists(os.path.join(r.ctl, "stdout-done")),
               timeout=300, interval=0.1)
    took = time.monotonic() - started
    peak = r.peak_memory()
    close(r)
    return "drained %.1f s after the page; shell peak memory %d MiB; closed" % (took, peak >> 20)


def noise_case(name, before, found):
    """Output before READY that the scanner must get past."""
    @case(name, [{"before": before}])
    def drive(r):
        loaded(r)
        at = since(r.started)
        close(r)
        return "%s, the page after %s; closed" % (found, at)


noise_case("a 1 MiB line before READY", [["line", 1 << 20]], "READY on the next line found")
noise_case("binary garbage before READY (1 MiB)", [["garbage", 1 << 20]], "READY after it found")


@case("stderr flood, then an exit", [{"stderr_bytes": 64 << 20, "crash": [0, 3]}, {}],
      notes={"SERVER_EXIT": 1})
def stderr_flood(r):
    # The first run may end before its page is served (the flood drains in
    # a second or two) or after: either way the second run's readiness must
    # bring the application's page, through the hook into the page that
    # loaded or by loading it anew.
    r.main_window()
    h.wait_for("the page served by the second run", lambda: served_by_run(r, 1), timeout=60)
    size = os.path.getsize(os.path.join(r.data, "crash.log"))
    text = r.crash_log()
    assert size <= LOG_BOUND, "crash.log is %d bytes" % size
    last, note = text.rfind("the last error line\n"), text.rfind("SERVER_EXIT")
    assert 0 <= last < note, "the server's last line and then the exit note"
    close(r)
    return ("64 MiB, then exit 3: crash.log %d KiB (at most 512 KiB + 64 KiB), the flood's last line then the "
            "exit note in it; the server back; closed" % (size >> 10))


@case("port taken between runs", [{}, {}, {}], notes={"SERVER_EXIT": 2})
def port_taken(r):
    loaded(r)
    first = r.runs()[0]["port"]
    r.server_exit(first, 3)
    taker = socket.socket()
    # The old server's closed connections may hold the port in TIME_WAIT;
    # the next server binds the same way.
    taker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)

    def take():
        try:
            taker.bind(("127.0.0.1", first))
            taker.listen(1)
            return True
        except OSError:
            return False
    try:
        h.wait_for("the port to be free", take, timeout=5, interval=0.005)
        r.wait_runs(3)
        h.wait_for("the page from the new port",
                   lambda: [e for e in r.events(type="load") if e["port"] != first], timeout=20)
    finally:
        taker.close()
    close(r)
    runs = r.runs()
    assert runs[1].get("exit") == 2 and runs[1]["port"] == first and runs[2]["port"] != first, runs
    return "run 2 found port %d taken and exited 2; run 3 on port %d, the page followed; closed" % (
        first, runs[2]["port"])


# ---------------------------------------------------------------- the user

@case("window closed before READY", [{"ready": False, "grandchild": True}])
def close_before_ready(r):
    r.main_window()
    h.wait_for("the grandchild", lambda: r.runs() and "grandchild" in r.runs()[0])
    at = since(r.started)
    close(r)
    return "closed %s after the start, the server and its grandchild running" % at


@case("window closed during a restart pause", [{}, {}], notes={"SERVER_EXIT": 1})
def close_in_pause(r):
    loaded(r)
    r.server_exit(r.runs()[0]["port"], 3)
    h.wait_for("the exit note", lambda: "SERVER_EXIT" in r.crash_log(), interval=0.01)
    at = since(r.started)
    close(r)
    assert r.wait_exit(timeout=END_WITHIN) is not None
    assert len(r.runs()) == 1, "a run started after the close"
    return "closed %s after the start, right after the exit note; no new run" % at


@case("window closed while the folder chooser is open", [{}])
def close_with_chooser(r):
    loaded(r)
    r.on_key("window.pick('chaos')", "chaos")
    chooser = r.wait_dialog(h.PICK_TITLE)
    close(r)
    # The chooser is modal to the window: the window refuses the close (on
    # Windows the owner of the chooser is disabled). The program goes on.
    time.sleep(1)
    assert r.proc.poll() is None, "the program ended under the modal chooser"
    r.x.send_delete(chooser)
    settled = r.wait_event(type="settled", tag="chaos")
    assert settled["value"] == "", settled
    close(r)
    return 'close refused while the modal chooser was up; chooser closed: call settled "", then the close ended it'


@case("window closed while the fatal box is open", [{}, {"exit": 7}], notes={"SERVER_EXIT": 4})
def close_with_box(r):
    loaded(r)
    r.server_exit(r.runs()[0]["port"], 3)
    r.wait_dialog(h.TITLE, timeout=30)
    close(r)
    return "the box closed along with the window"


@case("shell ended soft (asked to end)", [{"grandchild": True, "detached": True}])
def sigterm(r):
    loaded(r)
    os.kill(r.proc.pid, signal.SIGTERM)
    return "SIGTERM while the server, its grandchild and a setsid grandchild ran"


@case("shell ended hard (killed)", [{"grandchild": True, "detached": True}], status=-signal.SIGKILL)
def sigkill(r):
    loaded(r)
    os.kill(r.proc.pid, signal.SIGKILL)
    return "SIGKILL while the server, its grandchild and a setsid grandchild ran"


@case("a grandchild flooding stdout", [{"flood_child": True}])
def flood_child(r):
    loaded(r)
    child = r.runs()[0]["flood_child"]
    h.wait_for("64 MiB from the grandchild", lambda: written(child) >= 64 << 20, timeout=60, interval=0.1)
    close(r)
    return "closed after %d MiB from it" % (written(child) >> 20)


@case("a grandchild that tries to leave", [{"detached": True}])
def detached(r):
    loaded(r)
    run = r.runs()[0]
    assert os.getsid(run["detached"]) != os.getsid(run["pid"])
    close(r)
    return "setsid: in a session of its own; closed"


# ---------------------------------------------------------------- crash.log

LOG_PLAN = [{"stderr": "an error line", "exit": 3}, {}]


def log_case(name, make, usable=False):
    def prepare(r):
        target = os.path.join(r.data, "crash.log")
        r.log_before = make(r, target)

    @case("crash.log is " + name, LOG_PLAN, prepare=prepare, notes={"SERVER_EXIT": 1}, log_usable=usable)
    def drive(r):
        loaded(r)
        close(r)
        r.wait_exit(timeout=END_WITHIN)
        assert r.log_before(), "crash.log was changed"
        return "left as it was; run 2 served"
    return drive


def as_link(r, target):
    elsewhere = os.path.join(r.tmp, "elsewhere.log")
    with open(elsewhere, "wb") as f:
        f.write(b"o" * 600000)
    os.symlink(elsewhere, target)
    return lambda: os.path.islink(target) and open(elsewhere, "rb").read() == b"o" * 600000


def as_fifo(r, target):
    os.mkfifo(target)
    return lambda: stat.S_ISFIFO(os.lstat(target).st_mode)


def as_folder(r, target):
    os.mkdir(target)
    return lambda: os.path.isdir(target) and not os.listdir(target)


def read_only(r, target):
    with open(target, "wb") as f:
        f.write(b"before\n")
    os.chmod(target, 0o444)
    return lambda: open(target, "rb").read() == b"before\n"


log_case("a symbolic link", as_link)
log_case("a FIFO", as_fifo)
log_case("a folder", as_folder)
if os.geteuid() != 0:
    log_case("a read-only file", read_only)
else:
    # The superuser writes whatever the mode says: the note goes in.
    @case("crash.log is a read-only file", LOG_PLAN, notes={"SERVER_EXIT": 1},
          prepare=lambda r: read_only(r, os.path.join(r.data, "crash.log")))
    def read_only_root(r):
        loaded(r)
        close(r)
        return "as root the mode stops no writer: the notes appended; run 2 served"


# ---------------------------------------------------------------- the table

def run_case(c):
    """Runs one case; gives its record (see merge_tables.py)."""
    row = {"name": c.name, "pass": True, "processes_left": None, "notes_lost": None,
           "notes_due": sum(c.notes.values()), "notes_by_rule": not c.log_usable, "hang": False,
           "exit_status": None, "detail": "", "seconds": None}
    problems = []
    with h.Run(plan=c.plan) as r:
        if c.prepare:
            c.prepare(r)
        r.start()
        r.started = time.monotonic()
        try:
            row["detail"] = c.drive(r) or ""
        except Exception as e:
            problems.append("step failed: %s" % e)
            traceback.print_exc()
        try:
            status = r.proc.wait(END_WITHIN)
        except Exception:
            row["hang"] = True
            r.proc.kill()
            status = r.proc.wait(10)
        row["exit_status"] = "SIGKILL" if status == -signal.SIGKILL else str(status)
        if status != c.status:
            problems.append("exit status %s, expected %s" % (status, c.status))

        deadline = time.monotonic() + LEFT_WITHIN
        while r.leftovers() and time.monotonic() < deadline:
            time.sleep(0.05)
        left = r.leftovers()
        row["processes_left"] = len(left)

        lost = 0
        if c.log_usable:
            found = notes(r)
            lost = row["notes_lost"] = sum(max(0, n - found.get(code, 0)) for code, n in c.notes.items())
            extra = {code: n for code, n in found.items() if n > c.notes.get(code, 0)}
            if extra:
                problems.append("unexpected notes %s" % extra)
        if left or lost or row["hang"]:
            problems.append("left %d, lost %d, hang: %s" % (
                len(left), lost, "still running %d s after the step that ends it" % END_WITHIN
                if row["hang"] else "no"))
        if problems:
            row["pass"] = False
            row["detail"] = "; ".join([row["detail"]] + problems if row["detail"] else problems)
            sys.stderr.write("---- %s\n%s\n---- crash.log\n%s\n" %
                             (c.name, r.shell_output()[-3000:], r.crash_log()[-2000:]))
    return row


def system():
    try:
        name = platform.freedesktop_os_release()["PRETTY_NAME"]
    except (OSError, KeyError):
        name = platform.system()
    return "%s, kernel %s" % (name, platform.release())


def main():
    h.require_environment()
    h.become_subreaper()
    only = os.environ.get("SORVEK_CHAOS_ONLY", "")
    began = time.monotonic()
    run = {"platform": "Linux",
           "started": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
           "machine": "%s, %d cores%s" % (socket.gethostname(), os.cpu_count(),
                                          ", as root" if os.geteuid() == 0 else ""),
           "system": system(), "cases": []}
    for c in CASES:
        if only and only not in c.name:
            continue
        started = time.monotonic()
        row = run_case(c)
        row["seconds"] = round(time.monotonic() - started, 1)
        run["cases"].append(row)
        print("%-4s %-50s %5.1f s  %s" % ("ok" if row["pass"] else "FAIL", c.name, row["seconds"], row["detail"]),
              flush=True)
    run["seconds"] = round(time.monotonic() - began, 1)

    table = merge_tables.platform_table(run["cases"])
    print("\n" + table)
    out = os.environ.get("SORVEK_CHAOS_TABLE")
    if out:
        with open(out, "w", encoding="utf-8") as f:
            f.write(table)
        with open(os.path.splitext(out)[0] + ".json", "w", encoding="utf-8") as f:
            json.dump(run, f, ensure_ascii=False, indent=1)
            f.write("\n")
    failed = [row["name"] for row in run["cases"] if not row["pass"]]
    if failed:
        print("failed: %s" % ", ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
