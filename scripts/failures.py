#!/usr/bin/env python3
"""Prints, for each test of a build's last CTest run that did not pass, its
name and the lines of its output that say why: each check that failed with
the lines after it, or, where the output names none (a crash, a time-out),
the output's last lines.

    python3 scripts/failures.py <build folder>

The test command calls it at the end of a stage that failed, so that the
cause stands last, where a log cut to its end still shows it.
"""
import re
import sys

AFTER = 8    # lines kept after each failed check
MOST = 60    # lines kept of one test
TAIL = 20    # lines kept of an output that names no failed check


def failed_outputs(log):
    name, output, inside = None, [], False
    for line in log:
        line = line.rstrip("\n")
        started = re.match(r"\d+/\d+ Testing: (.*)$", line)
        if started:
            name, output, inside = started.group(1), [], False
        elif line.startswith("Output:"):
            inside = True
        elif line == "<end of output>":
            inside = False
        elif inside:
            if not line.startswith("----------"):
                output.append(line)
        elif name and line.startswith("Test ") and line.rstrip(".") != "Test Passed" and not line.startswith("Test time"):
            # A test that skipped itself is logged as not passed too.
            skipped = any(l.startswith("[  SKIPPED ]") for l in output)
            if not skipped or any(l.startswith("[  FAILED  ]") for l in output):
                yield name, output
            name = None


# The register's own messages are in code page 932.
def text(line):
    try:
        return line.decode("utf-8")
    except UnicodeDecodeError:
        return line.decode("cp932", errors="replace")


def why(output):
    kept, left = [], 0
    for line in output:
        if ": Failure" in line or line.startswith("[  FAILED  ]") or "ERROR: AddressSanitizer" in line:
            left = AFTER
            kept.append(line)
        elif left > 0:
            left -= 1
            kept.append(line)
    return (kept or output[-TAIL:])[:MOST]


def main():
    path = sys.argv[1] + "/Testing/Temporary/LastTest.log"
    try:
        with open(path, "rb") as log:
            failed = list(failed_outputs(text(line) for line in log))
    except OSError as error:
        print(f"== the failed tests' outputs could not be read: {error}")
        return
    for name, output in failed:
        print(f"== failed: {name}")
        for line in why(output):
            print(f"   {line}")


if __name__ == "__main__":
    try:
        main()
    except BrokenPipeError:
        pass
