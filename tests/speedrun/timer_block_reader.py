#!/usr/bin/env python3
"""An outside timer reader, as timer programs read the game: it finds the plugin's external timer
block in another process's memory by its two markers and reads the block's fields, through
/proc/PID/maps and /proc/PID/mem. Nothing of the plugin is used: only the block's published layout
(44 bytes, little-endian).

    timer_block_reader.py PID    prints every block found in the process
"""
import struct
import sys

START_MARKER = b"MOX_TIMER_START\0"
END_MARKER = b"MOX_TIMER_END\0"
END_AT = 28
BLOCK_SIZE = 44
CHUNK = 16 << 20


def readable_regions(pid):
    """Readable, writable data mappings: the block lives on the heap. Code and read-only data are
    skipped (they hold the marker texts as constants, never as a block)."""
    with open(f"/proc/{pid}/maps") as maps:
        for line in maps:
            fields = line.split()
            start, end = (int(value, 16) for value in fields[0].split("-"))
            perms = fields[1]
            name = fields[5] if len(fields) > 5 else ""
            if perms[0] == "r" and perms[1] == "w" and perms[2] != "x" and name not in ("[vvar]", "[vsyscall]"):
                yield start, end


class Reader:
    def __init__(self, pid):
        self.pid = pid
        self.mem = open(f"/proc/{pid}/mem", "rb", buffering=0)

    def close(self):
        self.mem.close()

    def read(self, address, size):
        try:
            self.mem.seek(address)
            return self.mem.read(size)
        except OSError:
            return b""

    def find_blocks(self):
        """Addresses of every block whose two markers stand where the layout puts them."""
        found = []
        for start, end in readable_regions(self.pid):
            address = start
            while address < end:
                size = min(CHUNK + BLOCK_SIZE, end - address)
                data = self.read(address, size)
                at = data.find(START_MARKER)
                while at >= 0:
                    if data[at + END_AT:at + END_AT + len(END_MARKER)] == END_MARKER:
                        found.append(address + at)
                    at = data.find(START_MARKER, at + 1)
                address += CHUNK
        return sorted(set(found))

    def read_block(self, address):
        """(total ticks, interval per tick, action), or None once the markers are gone."""
        data = self.read(address, BLOCK_SIZE)
        if len(data) != BLOCK_SIZE or not data.startswith(START_MARKER) or \
                data[END_AT:END_AT + len(END_MARKER)] != END_MARKER:
            return None
        return struct.unpack_from("<ifi", data, 16)


def main():
    reader = Reader(int(sys.argv[1]))
    for address in reader.find_blocks():
        total, interval, action = reader.read_block(address)
        print(f"block at 0x{address:x}: total ticks {total}, interval per tick {interval}, action {action}")
    reader.close()


if __name__ == "__main__":
    main()
