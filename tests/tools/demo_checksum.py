#!/usr/bin/env python3
"""Reads the checksum message at the end of a demo file (engine demo protocol 4).

The demo's own messages are walked from the header to the stop message; exactly one
custom-data message must follow it, whose payload holds the CRC-32 of everything before it
and the plugin's CRC-32. Prints both CRCs; exits with 1 and a reason on any mismatch.
"""
import struct
import sys
import zlib

HEADER_SIZE = 1072
VIEW_RECORDS = 2 * 76  # two split-screen slots in protocol 4


def fail(reason):
    print(f"demo_checksum: {reason}", file=sys.stderr)
    sys.exit(1)


def end_of_demo(data):
    """Offset just past the stop message."""
    stamp, protocol = struct.unpack_from("<8si", data, 0)
    if stamp != b"HL2DEMO\0" or protocol != 4:
        fail(f"not a protocol 4 demo: {stamp!r} {protocol}")
    pos = HEADER_SIZE
    while True:
        if pos + 6 > len(data):
            fail(f"no stop message before offset {pos}")
        kind = data[pos]
        pos += 6  # type, tick, player slot
        if kind == 7:
            return pos
        if kind in (1, 2):
            pos += VIEW_RECORDS + 8
            (length,) = struct.unpack_from("<i", data, pos)
            pos += 4 + length
        elif kind == 3:
            pass
        elif kind in (4, 6, 9):
            (length,) = struct.unpack_from("<i", data, pos)
            pos += 4 + length
        elif kind in (5, 8):
            (length,) = struct.unpack_from("<i", data, pos + 4)
            pos += 8 + length
        else:
            fail(f"unknown message type {kind} at offset {pos - 6}")


def main():
    data = open(sys.argv[1], "rb").read()
    end = end_of_demo(data)
    rest = data[end:]
    if len(rest) != 31:
        fail(f"{len(rest)} bytes follow the stop message, not one 31-byte message")
    kind, tick, slot, index, length = struct.unpack_from("<BiBii", rest, 0)
    if (kind, tick, slot, index, length) != (8, -1, 0, 0, 17):
        fail(f"not a custom-data message: {(kind, tick, slot, index, length)}")
    header, record, demo_crc, plugin_crc = struct.unpack_from("<8sBII", rest, 14)
    if header != b"\xff" * 8 or record != 0xFF:
        fail(f"not a checksum record: {header!r} {record:#x}")
    expected = zlib.crc32(data[:end])
    if demo_crc != expected:
        fail(f"demo CRC {demo_crc:#010x}, the bytes before the message give {expected:#010x}")
    print(f"demo crc {demo_crc:#010x} plugin crc {plugin_crc:#010x}")


if __name__ == "__main__":
    main()
