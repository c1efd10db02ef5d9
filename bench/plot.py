#!/usr/bin/python3
"""Draws the benchmarks' raw measurements as PNG pictures (no display needed).

  /usr/bin/python3 bench/plot.py [--out=DIR] FILE...

Each FILE is told apart by what it holds:
  - supervision_bench's JSON (--benchmark_out=FILE --benchmark_out_format=json):
    supervision_ready.png (READY written -> window dispatch, each start, shell
    beside the plain reading loop) and supervision_reader.png (the output
    reader's throughput beside cat);
  - window_bench.py's JSON (--json=FILE): window_times.png (the four times)
    and window_memory.png (memory and threads), shell beside baseline_window;
  - run_tree_bench's CSV (--samples=FILE): run_tree_linux.png or
    run_tree_windows.png, descriptors or handles, threads and memory against
    the run number, each beside its value after run 1.

The pictures go to DIR (bench/pictures beside this script unless told).
"""
import csv
import json
import os
import statistics
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (after the backend is chosen)
from matplotlib.ticker import MaxNLocator  # noqa: E402

SHELL = "#c0392b"
BASELINE = "#2c6fbb"
DPI = 100
MiB = 1024 * 1024


def spread(n, width=0.28):
    """Fixed horizontal offsets for n dots, so the same data draws the same."""
    if n <= 1:
        return [0.0] * n
    order = [(k * 7919) % n for k in range(n)]  # a fixed shuffle
    return [-width / 2 + width * o / (n - 1) for o in order]


def dot_column(ax, x, values, color, label, bar=True):
    """Each value as a dot around x, with the median as a wide bar (or, on a
    log scale, where a bar has no floor, as a wide line)."""
    med = statistics.median(values)
    if bar:
        ax.bar(x, med, width=0.6, color=color, alpha=0.25, edgecolor=color, label=label)
    else:
        ax.hlines(med, x - 0.3, x + 0.3, color=color, linewidth=3, alpha=0.6, label=label)
    ax.scatter([x + d for d in spread(len(values))], values, s=12, color=color, zorder=3, linewidths=0)
    return med


def side_by_side(ax, groups, unit, fmt="%.0f", bar=True, names=None):
    """groups: (label, shell values, baseline values); each pair as two
    columns, the medians and their ratio written under them. With one group,
    names, if given, label the two columns instead, and the medians are
    written beside them."""
    ticks = []
    for i, (label, shell, base) in enumerate(groups):
        x = i * 2.5
        ms = dot_column(ax, x, shell, SHELL, "shell (sorvek-music)" if i == 0 else None, bar)
        mb = dot_column(ax, x + 1, base, BASELINE, "baseline" if i == 0 else None, bar)
        ratio = "%.2f×" % (ms / mb) if mb else "-"
        if names:
            for at, med in ((x, ms), (x + 1, mb)):
                ax.annotate(("median " + fmt + " %s") % (med, unit), (at + 0.31, med), textcoords="offset points",
                            xytext=(2, 0), ha="left", va="center", fontsize=8)
            ticks += [(x, names[0]), (x + 1, names[1])]
        else:
            ticks.append((x + 0.5, ("%s\n" + fmt + " vs " + fmt + " %s\nratio %s") % (label, ms, mb, unit, ratio)))
    ax.set_xticks([t for t, _ in ticks])
    ax.set_xticklabels([l for _, l in ticks], fontsize=8)
    ax.set_xlim(-0.6, (len(groups) - 1) * 2.5 + 1.6 + (0.6 if names else 0))
    ax.grid(axis="y", alpha=0.3)


def save(fig, out, name):
    path = os.path.join(out, name)
    fig.savefig(path, dpi=DPI)
    plt.close(fig)
    print(path)


def load_text(context):
    load = context.get("load_avg")
    return ("load %.1f" % load[0]) if load else ""


def supervision(data, out):
    runs = {}
    aggregates = {}
    for b in data["benchmarks"]:
        name = b["name"].split("/")[0]
        if b.get("run_type") == "aggregate":
            aggregates.setdefault(name, {})[b["aggregate_name"]] = b
            continue
        runs.setdefault(name, []).append(b)
    when = "%s, %s" % (data["context"].get("date", "")[:16].replace("T", " "), load_text(data["context"]))

    def micros(b):
        scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[b["time_unit"]]
        return b["real_time"] * scale

    shell = [micros(b) for b in runs.get("BM_ReadyToDispatch", [])]
    base = [micros(b) for b in runs.get("BM_ReadyBaseline", [])]
    if shell and base:
        fig, ax = plt.subplots(figsize=(6.4, 4.2))
        side_by_side(ax, [("READY written → window dispatch", shell, base)], "µs", bar=False,
                     names=["shell: pipe, reader, scanner,\nreadiness, dispatch",
                            "baseline: a plain loop\nreading the same pipe"])
        ax.set_yscale("log")
        ax.set_ylabel("READY written → seen (µs, log scale)")
        ax.set_title("supervision_bench: READY written → window dispatch, %d and %d starts\n"
                     "median ratio %.2f× (wide lines: median; dots: each start) — %s"
                     % (len(shell), len(base), statistics.median(shell) / statistics.median(base), when),
                     fontsize=9)
        ax.legend(loc="upper center", fontsize=8)
        fig.tight_layout()
        save(fig, out, "supervision_ready.png")

    def mibs(b):
        return b["bytes_per_second"] / MiB

    shell = [mibs(b) for b in runs.get("BM_ReaderThroughput", [])]
    base = [mibs(b) for b in runs.get("BM_CatThroughput", [])]
    if shell and base:
        fig, ax = plt.subplots(figsize=(6.4, 4.2))
        side_by_side(ax, [("256 MiB of 48-byte lines", shell, base)], "MiB/s",
                     names=["shell: the output reader\n(scanOutput)", "baseline:\ncat > /dev/null"])
        ax.set_ylabel("throughput (MiB/s)")
        ax.set_ylim(0, max(shell + base) * 1.3)
        ax.set_title("supervision_bench: 256 MiB of 48-byte lines through a pipe, %d and %d repetitions\n"
                     "median ratio %.2f (bars: median; dots: each repetition) — %s"
                     % (len(shell), len(base), statistics.median(shell) / statistics.median(base), when),
                     fontsize=9)
        ax.legend(loc="upper center", fontsize=8)
        fig.tight_layout()
        save(fig, out, "supervision_reader.png")


def window(data, out):
    rows = data["runs_of"]

    def values(who, name, scale=1.0):
        return [r[name] * scale for r in rows[who] if r.get(name) is not None]

    load = data.get("load_average_before") or [0]
    when = "%s, load %.1f" % (data.get("date", "")[:16], load[0])
    extra = "".join([", bare baseline" if data.get("bare_baseline") else "",
                     ", xdotool polling" if data.get("xdotool_polling") else ""])

    times = [("start →\nwindow mapped", "start -> window mapped (ms)"),
             ("start →\nREADY", "start -> READY (ms)"),
             ("READY →\nfirst page request", "READY -> first page request (ms)"),
             ("start →\nfirst page request", "start -> first page request (ms)")]
    groups = [(label, values("shell", key), values("baseline", key)) for label, key in times]
    groups = [g for g in groups if g[1] and g[2]]
    if groups:
        fig, ax = plt.subplots(figsize=(8, 4.4))
        side_by_side(ax, groups, "ms")
        ax.set_ylabel("time (ms)")
        ax.set_ylim(0, max(max(g[1] + g[2]) for g in groups) * 1.1)
        ax.set_title("window_bench: shell beside baseline_window, %d runs of each%s\n"
                     "bars and numbers: median (shell vs baseline); dots: each run — %s"
                     % (data["runs"], extra, when), fontsize=9)
        ax.legend(loc="upper left", fontsize=8)
        fig.tight_layout()
        save(fig, out, "window_times.png")

    memory = [("launcher\nRssAnon", "launcher RssAnon (kB)"), ("web engine\nRssAnon", "web engine RssAnon (kB)")]
    groups = [(label, values("shell", key, 1 / 1024), values("baseline", key, 1 / 1024)) for label, key in memory]
    groups = [g for g in groups if g[1] and g[2]]
    threads = (values("shell", "launcher threads"), values("baseline", "launcher threads"))
    if groups or (threads[0] and threads[1]):
        fig, (left, right) = plt.subplots(1, 2, figsize=(8, 4.2), width_ratios=[2, 1])
        if groups:
            side_by_side(left, groups, "MiB", "%.1f")
            left.set_ylabel("anonymous resident memory (MiB)")
            left.set_ylim(0, max(max(g[1] + g[2]) for g in groups) * 1.12)
            left.legend(loc="upper left", fontsize=8)
            left.set_title("memory once the page has settled", fontsize=9)
        if threads[0] and threads[1]:
            side_by_side(right, [("launcher\nthreads", threads[0], threads[1])], "")
            right.yaxis.set_major_locator(MaxNLocator(integer=True))
            right.set_ylabel("threads (count)")
            right.set_ylim(0, max(threads[0] + threads[1]) * 1.2)
            right.set_title("threads of the launcher", fontsize=9)
        fig.suptitle("window_bench: shell beside baseline_window, %d runs of each%s — %s\n"
                     "bars and numbers: median (shell vs baseline); dots: each run" % (data["runs"], extra, when),
                     fontsize=9)
        fig.tight_layout()
        save(fig, out, "window_memory.png")


def run_tree(rows, out):
    system = rows[0]["system"]
    run = [int(r["run"]) for r in rows]
    handles = [int(r["handles"]) for r in rows]
    threads = [int(r["threads"]) for r in rows]
    memory = [int(r["memory_bytes"]) / MiB for r in rows]
    runs = max(run)
    seconds = float(rows[-1]["seconds"])
    every = run[3] - run[2] if len(run) > 4 else 1
    windows = system == "windows"
    first = run.index(1) if 1 in run else 0
    quantities = [
        ("handles (count)" if windows else "descriptors (count)", handles, "%d"),
        ("threads (count)", threads, "%d"),
        ("committed private memory (MiB)" if windows else "resident memory (MiB)", memory, "%.2f"),
    ]
    fig, axes = plt.subplots(3, 1, figsize=(7, 6.4), sharex=True)
    for ax, (label, values, fmt) in zip(axes, quantities):
        ax.plot(run, values, color=SHELL, linewidth=1.2, drawstyle="steps-post",
                label="shell, after each run" if every == 1 else "shell, every %d runs" % every)
        ax.axhline(values[first], color=BASELINE, linestyle="--", linewidth=1.2, zorder=3,
                   label=("reference, after run 1: " + fmt) % values[first])
        if fmt == "%d":
            ax.yaxis.set_major_locator(MaxNLocator(integer=True))
        ax.set_ylabel(label, fontsize=8)
        low, high = min(values), max(values)
        pad = max((high - low) * 0.15, 0.5 if fmt == "%d" else 0.05)
        ax.set_ylim(max(0, low - pad), high + pad)
        ax.grid(alpha=0.3)
        ax.legend(loc="lower right", fontsize=8)
        ax.annotate(("after run {:,}: ".format(runs) + fmt) % values[-1], (run[-1], values[-1]),
                    textcoords="offset points", xytext=(-4, 3), ha="right", va="bottom", fontsize=8)
    axes[-1].set_xlabel("run number (0: before the first run)")
    axes[0].set_title("run_tree_bench, %s: what the shell holds across {:,} server runs\n"
                      "%.1f s, %.1f ms a run, sampled %s".format(runs) %
                      ("Windows under Wine" if windows else "Linux", seconds, 1000 * seconds / runs,
                       "after every run" if every == 1 else "every %d runs" % every), fontsize=9)
    fig.tight_layout()
    save(fig, out, "run_tree_%s.png" % system)


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pictures")
    files = []
    for a in sys.argv[1:]:
        if a.startswith("--out="):
            out = a.split("=", 1)[1]
        else:
            files.append(a)
    if not files:
        sys.exit(__doc__)
    os.makedirs(out, exist_ok=True)
    for path in files:
        with open(path) as f:
            text = f.read()
        if text.startswith("system,run,"):
            run_tree(list(csv.DictReader(text.splitlines())), out)
            continue
        data = json.loads(text)
        if data.get("benchmark") == "window_bench":
            window(data, out)
        elif "benchmarks" in data and "context" in data:
            supervision(data, out)
        else:
            sys.exit("%s: not a file of these benchmarks" % path)


if __name__ == "__main__":
    main()
