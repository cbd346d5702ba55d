#!/usr/bin/env python3
"""Reads the numbered parts of a recording (engine demo protocol 4) with Python's struct and zlib.

For each part: the header, every message up to the stop message, the plugin's records inside the
custom-data messages of callback index 0 (each must start with the eight bytes the engine itself
last wrote under that index, zeros before any), and exactly one checksum message after the stop
message whose CRC-32 covers every byte before it. With --cvars, every part must hold the variable
records of exactly those names, in that order. With --no-timescale, no part may hold a measured
timescale record (a host whose clock does not move gives no grounds for one). Prints one line per
part; exits with 1 and a reason on the first mismatch.
"""
import argparse
import os
import struct
import sys
import zlib

HEADER = struct.Struct("<8sii260s260s260s260sfiii")
VIEW_RECORDS = 2 * 76
CHECKSUM_SIZE = 31


class PartError(Exception):
    pass


def text(raw):
    return raw.split(b"\0", 1)[0].decode("latin-1")


def split_texts(payload, count):
    texts = payload.split(b"\0")
    if len(texts) < count + 1 or texts[count] != b"":
        raise PartError(f"record payload {payload!r} does not hold {count} texts")
    return [t.decode("latin-1") for t in texts[:count]]


class Part:
    def __init__(self, path):
        self.name = os.path.basename(path)
        with open(path, "rb") as f:
            self.data = f.read()
        if len(self.data) < HEADER.size:
            raise PartError(f"{self.name}: shorter than the header")
        fields = HEADER.unpack_from(self.data, 0)
        if fields[0] != b"HL2DEMO\0" or fields[1] != 4:
            raise PartError(f"{self.name}: not a protocol 4 demo")
        self.map = text(fields[5])
        self.header_ticks = fields[8]
        self.pos = HEADER.size
        self.last_tick = 0
        self.records = []
        self.engine_header = bytes(8)

    def take(self, fmt):
        size = struct.calcsize(fmt)
        if self.pos + size > len(self.data):
            raise PartError(f"{self.name}: message cut at byte {self.pos}")
        values = struct.unpack_from(fmt, self.data, self.pos)
        self.pos += size
        return values

    def payload(self, length):
        if length < 0 or self.pos + length > len(self.data):
            raise PartError(f"{self.name}: bad length {length} at byte {self.pos}")
        data = self.data[self.pos : self.pos + length]
        self.pos += length
        return data

    def custom_data(self, index, data):
        if index != 0:
            return
        if len(data) == 8:
            self.engine_header = data
            return
        if data[:8] != self.engine_header:
            raise PartError(f"{self.name}: record {data!r} does not start with the engine's {self.engine_header!r}")
        kind = data[8]
        if kind == 2:
            self.records.append(("cvar", *split_texts(data[9:], 2)))
        else:
            self.records.append((kind, data[9:]))

    def walk(self):
        while True:
            kind, tick, _slot = self.take("<BiB")
            if kind == 7:
                return self.pos
            if tick >= 0:
                self.last_tick = tick
            if kind in (1, 2):
                self.pos += VIEW_RECORDS + 8
                self.payload(self.take("<i")[0])
            elif kind == 3:
                pass
            elif kind in (4, 6, 9):
                self.payload(self.take("<i")[0])
            elif kind == 5:
                self.take("<i")
                self.payload(self.take("<i")[0])
            elif kind == 8:
                index, length = self.take("<ii")
                self.custom_data(index, self.payload(length))
            else:
                raise PartError(f"{self.name}: unknown message type {kind} at byte {self.pos - 6}")

    def check_checksum(self, end):
        rest = self.data[end:]
        if len(rest) != CHECKSUM_SIZE:
            raise PartError(f"{self.name}: {len(rest)} bytes follow the stop message, not one checksum message")
        if struct.unpack_from("<BiBii", rest, 0) != (8, -1, 0, 0, 17):
            raise PartError(f"{self.name}: the message after the stop is no custom-data message")
        header, record, demo_crc, _plugin = struct.unpack_from("<8sBII", rest, 14)
        if header != b"\xff" * 8 or record != 0xFF:
            raise PartError(f"{self.name}: not a checksum record")
        if demo_crc != zlib.crc32(self.data[:end]):
            raise PartError(f"{self.name}: the checksum does not match the bytes before it")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--cvars", help="comma-separated variable names every part must record, in order")
    parser.add_argument("--no-timescale", action="store_true", help="no part may hold a timescale record")
    parser.add_argument("parts", nargs="+")
    args = parser.parse_args()
    try:
        for path in args.parts:
            part = Part(path)
            part.check_checksum(part.walk())
            cvars = [r[1] for r in part.records if r[0] == "cvar"]
            if args.cvars is not None and cvars != args.cvars.split(","):
                raise PartError(f"{part.name}: variable records {cvars}")
            timescales = [r for r in part.records if r[0] == 1]
            if args.no_timescale and timescales:
                raise PartError(f"{part.name}: timescale records {timescales}")
            if part.header_ticks != part.last_tick:
                raise PartError(f"{part.name}: header ticks {part.header_ticks}, last message tick {part.last_tick}")
            print(f"{part.name}: map {part.map}, ticks {part.last_tick}, {len(part.records)} records, checksum ok")
    except PartError as error:
        print(f"demo_parts: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
