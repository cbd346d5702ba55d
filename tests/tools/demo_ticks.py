#!/usr/bin/env python3
"""Reads Source demo files with Python's struct module and prints, for each
file, the tick of the last message that carries a tick of zero or more.

This is an independent reading of the format, used to check the plugin's
demo reader: with --check it runs the test program's fixture tests, reads
the ticks they recorded from GoogleTest's JSON report and compares.
"""

import argparse
import json
import os
import struct
import subprocess
import sys
import tempfile

HEADER = struct.Struct("<8sii260s260s260s260sfiii")
VIEW_RECORD_SIZE = 76


class DemoError(Exception):
    pass


def last_message_tick(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < HEADER.size:
        raise DemoError(f"{path}: shorter than the demo header")
    protocol = HEADER.unpack_from(data, 0)[1]
    new_format = protocol == 4
    views = 2 if new_format else 1
    pos = HEADER.size
    last = None

    def take(fmt):
        nonlocal pos
        size = struct.calcsize(fmt)
        if pos + size > len(data):
            raise EOFError
        values = struct.unpack_from(fmt, data, pos)
        pos += size
        return values

    def skip(count):
        nonlocal pos
        if count < 0 or pos + count > len(data):
            raise EOFError
        pos += count

    try:
        while pos < len(data):
            (kind,) = take("<B")
            if kind == 7:
                break
            (tick,) = take("<i")
            if tick >= 0:
                last = tick
            if new_format:
                skip(1)
            if kind in (1, 2):
                skip(views * VIEW_RECORD_SIZE + 8)
                (length,) = take("<i")
                skip(length)
            elif kind == 3:
                pass
            elif kind == 4 or kind == 6:
                (length,) = take("<i")
                skip(length)
            elif kind == 5:
                take("<i")
                (length,) = take("<i")
                skip(length)
            elif kind == 8:
                if new_format:
                    take("<i")
                (length,) = take("<i")
                skip(length)
            elif kind == 9 and new_format:
                (length,) = take("<i")
                skip(length)
            else:
                raise DemoError(f"{path}: unknown message type {kind} at byte {pos - 1}")
    except EOFError:
        pass
    return last


def recorded_ticks(report_path):
    with open(report_path) as f:
        report = json.load(f)
    ticks = {}
    for suite in report.get("testsuites", []):
        for case in suite.get("testsuite", []):
            if "demo" in case and "lastTick" in case:
                ticks[case["demo"]] = int(case["lastTick"])
    return ticks


def check(test_program, demos):
    with tempfile.TemporaryDirectory() as tmp:
        report = os.path.join(tmp, "report.json")
        run = subprocess.run(
            [test_program, "--gtest_filter=*DemoReaderFixture.ReadsHeaderTicksAndTiming*", f"--gtest_output=json:{report}"],
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            text=True,
        )
        if run.returncode != 0:
            print(run.stdout)
            print("the fixture tests of the demo reader failed")
            return 1
        reader = recorded_ticks(report)
    failures = 0
    for demo in demos:
        name = os.path.basename(demo)
        expected = last_message_tick(demo)
        got = reader.get(name)
        status = "ok" if got == expected else "MISMATCH"
        if got != expected:
            failures += 1
        print(f"{name}: python {expected}, reader {got}: {status}")
    print(f"{len(demos) - failures} passed, {failures} failed")
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--check", metavar="TEST_PROGRAM", help="compare with the reader's fixture tests")
    parser.add_argument("demos", nargs="+")
    args = parser.parse_args()
    if args.check:
        return check(args.check, args.demos)
    for demo in args.demos:
        print(f"{os.path.basename(demo)} {last_message_tick(demo)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
