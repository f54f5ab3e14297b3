#!/usr/bin/env python3
"""Measures what each test of a build costs: its wall time and the CPU time
(user and system) of the test and of every process it waited for.

    python3 tools/test_costs.py <build folder> [--jobs N] [-R regex] [-E regex] [--out costs.tsv]

Runs each test as CTest would (its command, folder and environment), N at a
time (the cores by default), and writes one line per test: name, wall s,
CPU s, the share of a core it kept busy while it ran, its exit code. The
share is what tests/CMakeLists.txt weighs a test by (its PROCESSORS): a test
that keeps a core busy takes a core's slots, one that waits takes one slot.
A server a test starts and leaves to end on its own is not counted; the
tests here stop what they start.
"""
import argparse
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import time


def tests_of(build, include, exclude):
    shown = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, check=True, capture_output=True, text=True)
    for test in json.loads(shown.stdout)["tests"]:
        name = test["name"]
        if include and not re.search(include, name):
            continue
        if exclude and re.search(exclude, name):
            continue
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        yield name, test["command"], properties


def run(name, command, properties, build):
    env = dict(os.environ)
    for pair in properties.get("ENVIRONMENT", []):
        key, _, value = pair.partition("=")
        env[key] = value
    cwd = properties.get("WORKING_DIRECTORY", build)
    timeout = float(properties.get("TIMEOUT", 1500))
    began = time.monotonic()
    child = subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             start_new_session=True)
    rc, usage = None, None
    while rc is None:
        pid, status, usage = os.wait4(child.pid, os.WNOHANG)
        if pid:
            rc = os.waitstatus_to_exitcode(status)
            break
        if time.monotonic() - began > timeout:
            os.killpg(child.pid, 9)
            _, status, usage = os.wait4(child.pid, 0)
            rc = "timeout"
            break
        time.sleep(0.05)
    wall = time.monotonic() - began
    cpu = usage.ru_utime + usage.ru_stime
    return name, wall, cpu, rc


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("-R", dest="include")
    parser.add_argument("-E", dest="exclude")
    parser.add_argument("--out", default="-")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    tests = list(tests_of(build, args.include, args.exclude))
    out = sys.stdout if args.out == "-" else open(args.out, "w")
    print("test\twall\tcpu\tshare\trc", file=out, flush=True)
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        futures = [pool.submit(run, name, command, properties, build) for name, command, properties in tests]
        for future in concurrent.futures.as_completed(futures):
            name, wall, cpu, rc = future.result()
            print(f"{name}\t{wall:.1f}\t{cpu:.1f}\t{cpu / max(wall, 0.01):.2f}\t{rc}", file=out, flush=True)


if __name__ == "__main__":
    main()
