#!/usr/bin/env python3
"""Sets what the link costs the clerk beside an older build, in one run: the
system calls of a linked sale and the start after a clean close.

    python3 tools/link_cost_beside.py <build folder> <older build folder>
                                      [--rounds N] [--sales N] [--items N]

Each build makes its own demo shop (its mkdemo, linked to the shop's own
SQLite file as shipped) and grows it to the PLU items given. Then, in
interleaved rounds (the builds take turns at going first), each build:

- commits the same five-line sale (commit_bench --count linked) under
  strace -f -c, once with the sales and once with none: the difference
  divided by the sales is a sale's system calls, futex apart;
- times the same runs untraced: the difference divided by the sales is a
  sale's wall time;
- times the start after a clean close (start_bench, one round: sales, a
  kill, the start after it, a close, the start timed).

A counted run's work is checked: each sale adds its six records to the
day's file and its two rows to the outside table "sales"; a run that did
less stops the measurement. Figures are the medians of the rounds with
their range, each ratio the median of the rounds' own ratios.
Needs strace. The shops are made in a temporary folder and removed.
"""
import argparse
import glob
import os
import re
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

# A counted sale: two items, the subtotal, the tender, the change and the
# closing record, each a line of 96 bytes in the day's file.
SALE_BYTES = 6 * 96
ROWS_PER_SALE = 2


class Build:
    def __init__(self, name, folder, scratch):
        self.name = name
        self.tools = os.path.join(os.path.abspath(folder), "tools")
        self.shop = os.path.join(scratch, name, "shop")
        self.sale_calls, self.sale_futex, self.sale_ms = [], [], []
        self.start_calls, self.start_ms = [], []

    def tool(self, name):
        return os.path.join(self.tools, name)

    def make_shop(self, items):
        os.makedirs(os.path.dirname(self.shop), exist_ok=True)
        subprocess.run([self.tool("mkdemo"), self.shop], check=True, capture_output=True)
        # One round of start_bench grows the items before its first round.
        self.start_after_close(items)

    def start_after_close(self, items):
        run = subprocess.run([self.tool("start_bench"), self.shop, str(items), "1", "5"], check=True,
                             capture_output=True, text=True)
        found = re.search(r"start after a close\s+([0-9.]+) ms", run.stdout)
        if not found:
            sys.exit(f"{self.name}: start_bench said no start time:\n{run.stdout}{run.stderr}")
        return float(found.group(1))

    def counted(self, sales):
        return [self.tool("commit_bench"), "--count", "linked", self.shop, str(sales)]

    def work(self):
        """The day's file's bytes and the outside table's rows."""
        day = sum(os.path.getsize(f) for f in glob.glob(os.path.join(self.shop, "LocDat", "DT*.prf")))
        with sqlite3.connect(f"file:{os.path.join(self.shop, 'Varnex.sqlite3')}?mode=ro", uri=True) as db:
            rows = db.execute("SELECT COUNT(*) FROM sales").fetchone()[0]
        return day, rows

    def checked_run(self, command, sales):
        before = self.work()
        started = time.monotonic()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        seconds = time.monotonic() - started
        day, rows = self.work()
        if day - before[0] != sales * SALE_BYTES or rows - before[1] != sales * ROWS_PER_SALE:
            sys.exit(f"{self.name}: {sales} sales added {day - before[0]} bytes to the day's file and "
                     f"{rows - before[1]} rows outside, not {sales * SALE_BYTES} and {sales * ROWS_PER_SALE}")
        return seconds

    def traced(self, sales, summary):
        """Every call and the futex calls of a counted run, all threads."""
        self.checked_run(["strace", "-f", "-c", "-o", summary] + self.counted(sales), sales)
        calls = futex = 0
        with open(summary) as text:
            for line in text:
                fields = line.split()
                if len(fields) < 5 or fields[-1] == "total" or not fields[0][0].isdigit():
                    continue
                calls += int(fields[3])
                if fields[-1] == "futex":
                    futex += int(fields[3])
        return calls, futex

    def round(self, sales, items, scratch):
        summary = os.path.join(scratch, "strace.txt")
        none, none_futex = self.traced(0, summary)
        some, some_futex = self.traced(sales, summary)
        self.sale_calls.append((some - none) / sales)
        self.sale_futex.append((some_futex - none_futex) / sales)
        self.start_calls.append(none)
        idle = self.checked_run(self.counted(0), 0)
        busy = self.checked_run(self.counted(sales), sales)
        self.sale_ms.append((busy - idle) * 1000 / sales)
        self.start_ms.append(self.start_after_close(items))


def spread(values):
    return f"{statistics.median(values):9.1f}  ({min(values):.1f} .. {max(values):.1f})"


def ratio(ours, theirs):
    ratios = [a / b for a, b in zip(ours, theirs) if b]
    return f"{statistics.median(ratios):.2f}" if ratios else "-"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build")
    parser.add_argument("older")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--sales", type=int, default=256)
    parser.add_argument("--items", type=int, default=40000)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="link_cost_") as scratch:
        builds = [Build("this", args.build, scratch), Build("older", args.older, scratch)]
        for b in builds:
            b.make_shop(args.items)
        for n in range(args.rounds):
            for b in builds if n % 2 == 0 else reversed(builds):
                b.round(args.sales, args.items, scratch)
        ours, theirs = builds
        print(f"{args.rounds} interleaved rounds, {args.sales} linked sales a run, {args.items} PLU items;"
              f" median (range), this build / the older")
        for label, field in [("a linked sale's system calls (strace -f -c)", "sale_calls"),
                             ("  of them futex", "sale_futex"),
                             ("a linked sale, ms", "sale_ms"),
                             ("start and clean close, system calls", "start_calls"),
                             ("start after a clean close, ms", "start_ms")]:
            a, b = getattr(ours, field), getattr(theirs, field)
            print(f"{label:44s} this {spread(a)}   older {spread(b)}   ratio {ratio(a, b)}")


if __name__ == "__main__":
    main()
