#!/usr/bin/env python3
"""Runs the testbed program through speedruns and reads the plugin's CSV exports with Python's csv
module, as a spreadsheet would: the single-run export agrees with mox_speedrun_result line by line,
and the run log's export has a column per split or stop rule of the current category and one row per
logged run (an empty row for a run reset before its first split), with a second export appending its
runs under a new "sep=," line and no header. A split name with a comma and a quote, and a rule name
with a comma, come back whole from their quoted cells."""
import csv
import math
import os
import re
import struct
import subprocess
import sys
import tempfile

ODD_MAP = 'odd,"map'
# The category's rules: a split at the load of the second map, the stop at the load of the third.
SPLIT_RULE = "intro,2"
STOP_RULE = "end"


def f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


INTERVAL = f32(1.0 / 60.0)


def time_text(ticks):
    """The plugin's time text of a tick count: seconds in single precision, milliseconds rounded."""
    seconds = f32(f32(ticks) * INTERVAL)
    whole = math.floor(seconds)
    ms = int(math.floor((seconds - whole) * 1000.0 + 0.5))
    if ms >= 1000:
        whole, ms = whole + 1, 0
    if whole < 60:
        return f"{whole}.{ms:03d}"
    if whole < 3600:
        return f"{whole // 60}:{whole % 60:02d}.{ms:03d}"
    minutes = whole // 60
    return f"{minutes // 60}:{minutes % 60:02d}:{whole % 60:02d}.{ms:03d}"


def read_rows(path):
    with open(path, newline="") as file:
        return list(csv.reader(file))


def fail(message):
    sys.exit(f"check_exports: {message}")


def result_splits(transcript, marker):
    """The closed splits mox_speedrun_result printed after the marker line: (name, time, ticks, total)."""
    at = transcript.find(marker + "\n")
    if at < 0:
        fail(f"no {marker} in the transcript:\n{transcript}")
    splits = []
    for line in transcript[at + len(marker) + 1:].splitlines():
        if line.startswith("Total: "):
            return splits
        match = re.fullmatch(r"(\S.*) - (\S+) \((\d+)\) - (\S+)", line)
        if match:
            splits.append((match[1], match[2], int(match[3]), match[4]))
    fail(f"the result has no total:\n{transcript}")


def main():
    program = sys.argv[1]
    route = [
        "@frames 30",
        f"@changelevel {ODD_MAP}",
        "@frames 45",
        "@changelevel sp_a1_intro2",
        "@frames 20",
        "@changelevel sp_a1_intro3",
        "@frames 5",
    ]
    script = "\n".join([
        "mox_speedrun_category_create route",
        f'mox_speedrun_rule_create "{SPLIT_RULE}" load action=split map=sp_a1_intro2',
        f"mox_speedrun_rule_create {STOP_RULE} load action=stop map=sp_a1_intro3",
        f'mox_speedrun_category_add_rule route "{SPLIT_RULE}"',
        f"mox_speedrun_category_add_rule route {STOP_RULE}",
        "mox_speedrun_category route",
        "@map sp_a1_intro1",
        "@frames 5",
        "mox_speedrun_start",
        *route,
        "echo first result:",
        "mox_speedrun_result",
        "mox_speedrun_export run",
        "mox_speedrun_export_all many",
        # reset before its first split: an empty row
        "mox_speedrun_start",
        "@frames 12",
        "mox_speedrun_reset",
        # a second run over the same route
        "@changelevel sp_a1_intro1",
        "@frames 5",
        "mox_speedrun_start",
        *route,
        "echo second result:",
        "mox_speedrun_result",
        "mox_speedrun_export_all many",
        "@quit",
        "",
    ])
    with tempfile.TemporaryDirectory(prefix="speedrun-exports-") as folder:
        run = subprocess.run([program], input=script, capture_output=True, text=True, timeout=300, cwd=folder)
        transcript = run.stdout
        for expected in ["Speedrun successfully exported to 'run.csv'!", "Speedruns successfully exported to 'many.csv'!",
                         "File exists; appending data."]:
            if expected not in transcript:
                fail(f"'{expected}' not printed:\n{transcript}\n{run.stderr}")

        splits = result_splits(transcript, "first result:")
        names = [split[0] for split in splits]
        if not {"sp_a1_intro1", ODD_MAP, SPLIT_RULE, STOP_RULE} <= set(names):
            fail(f"unexpected splits {names}")
        rows = read_rows(os.path.join(folder, "run.csv"))
        if rows[:2] != [["sep=", ""], ["Split Name", "Ticks", "Time", "Total Ticks", "Total Time"]]:
            fail(f"run.csv starts with {rows[:2]}")
        total = 0
        expected_rows = []
        for name, time, ticks, cumulative in splits:
            total += ticks
            expected_rows.append([name, str(ticks), time, str(total), cumulative])
        if rows[2:] != expected_rows:
            fail(f"run.csv rows {rows[2:]} differ from the result {expected_rows}")
        for name, time, ticks, _ in splits:
            if time_text(ticks) != time:
                fail(f"{name}: {ticks} ticks printed as {time}, not {time_text(ticks)}")

        rows = read_rows(os.path.join(folder, "many.csv"))
        columns = [SPLIT_RULE, STOP_RULE]
        first_ticks = {name: ticks for name, _, ticks, _ in splits}

        def cells(run_ticks):
            row, cumulative = [], 0
            for column in columns:
                if column not in run_ticks:
                    row.append("")
                    continue
                cumulative += run_ticks[column]
                row.append(f"{time_text(cumulative)} ({time_text(run_ticks[column])})")
            return row

        second_ticks = {name: ticks for name, _, ticks, _ in result_splits(transcript, "second result:")}
        if sorted(second_ticks) != sorted(names):
            fail(f"the second run's splits {second_ticks}")
        if len(rows) != 6:
            fail(f"many.csv has {len(rows)} rows: {rows}")
        if rows[0] != ["sep=", ""] or rows[1] != columns or rows[2] != cells(first_ticks):
            fail(f"the first export of the run log reads {rows[:3]}, expected the columns {columns} and "
                 f"{cells(first_ticks)}")
        if rows[3] != ["sep=", ""]:
            fail(f"the second export does not start with its own sep line: {rows[3]}")
        if rows[4] != [""] * len(columns):
            fail(f"a run reset before its first split gives {rows[4]}, not an empty row")
        if rows[5] != cells(second_ticks):
            fail(f"the second run's row {rows[5]}, expected {cells(second_ticks)}")
        print(f"run.csv: {len(expected_rows)} splits agree with the result; many.csv: {len(rows)} rows as expected")


if __name__ == "__main__":
    main()
