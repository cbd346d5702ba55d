#!/usr/bin/env python3
"""Reads replay files written by the plugin and checks their layout.

Usage: replay_file.py FRAMES FILE [FILE...]

Each file must be the header line "mox-tas-replay v1.8", a little-endian int32 view count of 1 or 2,
then FRAMES groups of one 33-byte record per view, and nothing after. Every record of the first
file must carry the scripted input of the testbed run that wrote it: full forward speed and a mouse
turn to the left that raises the yaw from one frame to the next. Later files must equal the first
byte for byte. Prints one line per file; exits with 1 and a reason on any mismatch.
"""
import struct
import sys

HEADER = b"mox-tas-replay v1.8\n"
RECORD = struct.Struct("<ifBhhff3f")


def fail(reason):
    print(f"replay_file: {reason}", file=sys.stderr)
    sys.exit(1)


def read(path, frames):
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(HEADER):
        fail(f"{path}: header {data[:len(HEADER)]!r}")
    (views,) = struct.unpack_from("<i", data, len(HEADER))
    if views not in (1, 2):
        fail(f"{path}: view count {views}")
    start = len(HEADER) + 4
    if RECORD.size != 33 or len(data) != start + frames * views * RECORD.size:
        fail(f"{path}: {len(data)} bytes for {frames} frames of {views} views")
    records = [RECORD.unpack_from(data, start + i * RECORD.size) for i in range(frames * views)]
    return data, views, records


def check_input(path, records):
    previous_yaw = None
    for i, (buttons, forward, impulse, mouse_dx, mouse_dy, side, up, pitch, yaw, roll) in enumerate(records):
        if forward != 175.0 or side != 0.0 or up != 0.0 or impulse != 0:
            fail(f"{path}: record {i} moves {forward} {side} {up} impulse {impulse}")
        if mouse_dx >= 0 or mouse_dy != 0:
            fail(f"{path}: record {i} mouse {mouse_dx} {mouse_dy}")
        if previous_yaw is not None and not yaw > previous_yaw:
            fail(f"{path}: record {i} yaw {yaw} after {previous_yaw}")
        previous_yaw = yaw


def main():
    frames = int(sys.argv[1])
    first = None
    for path in sys.argv[2:]:
        data, views, records = read(path, frames)
        if first is None:
            check_input(path, records)
            first = data
        elif data != first:
            fail(f"{path}: differs from {sys.argv[2]}")
        print(f"{path}: {views} view(s), {frames} frames")


main()
