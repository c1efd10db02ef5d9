"""One chaos table for both platforms, from the result files their runs
leave beside their own tables:

  Linux    build/linux/tests/chaos/chaos-linux.json   (CTest test chaos_table)
  Windows  build/windows/chaos-windows.json           (window_chaos_tests)

A result file holds the run (platform, when, machine, system, seconds) and
one record per case, in the order the run took them:

  name            the case, the same text on both platforms
  pass            true or false; null where the case cannot happen on this
                  platform (detail says why)
  processes_left  processes the run started still alive 5 s after the shell ended
  notes_lost      the shell's notes owed to crash.log that are not there,
  notes_due       ... out of this many
  notes_by_rule   crash.log is no usable file: the notes are dropped on purpose
  hang            the shell still running 20 s after the step that ends it
                  (null: the case failed before that step)
  exit_status     the shell's own, as a text ("0", "9", "SIGKILL")
  detail          what was seen, in seconds with one decimal, KiB and MiB
  seconds         the case's run time

The merged table has a row per case: the Linux cases in their order, a case
of Windows only after the one it follows there. Each platform's cell is the
pass mark (✓ passed, ✗ failed), the detail and the four counts; "—" and why
where the case cannot happen on the platform ("not on this platform" where
it has no such case); "not run" where the platform's file is missing. Standard library only; it never fails for a failed case
(the platform's own run does).

  merge_tables.py [--linux FILE] [--windows FILE] [--out FILE] [--only TEXT]
"""
import argparse
import datetime
import json
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PLATFORMS = (("linux", "Linux", "build/linux/tests/chaos/chaos-linux.json"),
             ("windows", "Windows", "build/windows/chaos-windows.json"))
MARK = {True: "✓", False: "✗", None: "—"}


def cell(text):
    return str(text).replace("|", "\\|").replace("\n", " ")


def counts(c):
    """The four counts of a case that ran: processes left, notes lost, hang, status."""
    unknown = "?"
    left = unknown if c["processes_left"] is None else c["processes_left"]
    if c["notes_by_rule"]:
        notes = "dropped by rule (%d due)" % c["notes_due"]
    elif c["notes_lost"] is None:
        notes = unknown
    else:
        notes = "%d of %d" % (c["notes_lost"], c["notes_due"])
    hang = {True: "yes", False: "no", None: unknown}[c["hang"]]
    status = unknown if c["exit_status"] is None else c["exit_status"]
    return left, notes, hang, status


def platform_table(cases):
    """One platform's own table (its .md file)."""
    lines = ["| | case | processes left | notes lost | hang | exit status | detail | seconds |",
             "|---|---|---|---|---|---|---|---|"]
    for c in cases:
        four = ("n/a",) * 4 if c["pass"] is None else counts(c)
        secs = "" if c["seconds"] is None else "%.1f" % c["seconds"]
        lines.append("| %s |" % " | ".join(cell(x) for x in (MARK[c["pass"]], c["name"]) + four +
                                           (c["detail"], secs)))
    return "\n".join(lines) + "\n"


def merged_cell(c):
    if c is None:
        return "— not on this platform"
    if c["pass"] is None:
        return cell("— " + (c["detail"] or "not on this platform"))
    left, notes, hang, status = (cell(x) for x in counts(c))
    notes = notes if c["notes_by_rule"] else "lost " + notes
    return cell("%s %s" % (MARK[c["pass"]], c["detail"])) + \
        "<br>left %s · notes %s · hang %s · status %s" % (left, notes, hang, status)


def order(runs):
    """The case names: the first platform's order, then each case of another
    platform alone after the case it follows there (first if none)."""
    names = []
    for run in runs:
        after = -1
        for c in run["cases"]:
            if c["name"] in names:
                after = names.index(c["name"])
            else:
                after += 1
                names.insert(after, c["name"])
    return names


def load(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return None


def main(argv):
    p = argparse.ArgumentParser(description="Merges the platforms' chaos results into one Markdown table.")
    for key, title, default in PLATFORMS:
        p.add_argument("--" + key, default=os.path.join(ROOT, default), help="%s results (%s)" % (title, default))
    p.add_argument("--out", default=os.path.join(ROOT, "build", "chaos-table.md"))
    p.add_argument("--only", default="", help="only the cases whose name contains this text")
    args = p.parse_args(argv)

    runs, heads, summary = [], [], []
    for key, title, _ in PLATFORMS:
        path = getattr(args, key)
        run = load(path)
        if run is None:
            heads.append("- %s: not run (no %s)" % (title, os.path.relpath(path, ROOT)))
            summary.append("%s not run" % title)
            runs.append({"cases": []})
            continue
        run["cases"] = [c for c in run["cases"] if args.only in c["name"]]
        ran = [c for c in run["cases"] if c["pass"] is not None]
        passed = sum(1 for c in ran if c["pass"])
        elsewhere = len(run["cases"]) - len(ran)
        heads.append("- %s: %s, run %s on %s (%s) in %.0f s; %d of %d cases passed%s" %
                     (title, os.path.relpath(path, ROOT), run["started"], run["machine"], run["system"],
                      run["seconds"], passed, len(ran),
                      ", %d not on this platform" % elsewhere if elsewhere else ""))
        summary.append("%s %d of %d passed" % (title, passed, len(ran)))
        run["found"] = True
        runs.append(run)

    lines = ["# The chaos table", "",
             "Made %s by tests/chaos/merge_tables.py from:" %
             datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"), ""] + heads + [
             "", "| case | %s |" % " | ".join(title for _, title, _ in PLATFORMS),
             "|---|" + "---|" * len(PLATFORMS)]
    by_name = [{c["name"]: c for c in run["cases"]} for run in runs]
    for name in order(runs):
        row = [merged_cell(cases.get(name)) if run.get("found") else "not run"
               for run, cases in zip(runs, by_name)]
        lines.append("| %s | %s |" % (cell(name), " | ".join(row)))
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    print("chaos table: %s (%s)" % (args.out, "; ".join(summary)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
