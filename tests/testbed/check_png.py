#!/usr/bin/env python3
"""Runs the testbed program with the game menu shown, has it picture the paint with @png, and
checks the file as any PNG reader would: the signature, every chunk's CRC, the header, the
compressed image data with its row filters, and the pixels where the engine drew its menu."""
import struct
import subprocess
import sys
import zlib

WIDTH, HEIGHT = 640, 360
BACKGROUND = (40, 44, 52)


def chunks(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("no PNG signature")
    at = 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if zlib.crc32(kind + body) != crc:
            raise ValueError(f"bad CRC in chunk {kind!r}")
        yield kind, body
        at += 12 + length


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)


def decode(data):
    """The pixels as rows of (red, green, blue): 8-bit truecolour with or without alpha, or a
    palette of 1, 2, 4 or 8 bits per pixel, as an encoder may choose."""
    header, palette, compressed, ended = None, None, b"", False
    for kind, body in chunks(data):
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"IDAT":
            compressed += body
        elif kind == b"IEND":
            ended = True
    if header is None or not ended:
        raise ValueError("missing IHDR or IEND")
    width, height, depth, colour, _, _, interlace = header
    if interlace != 0 or not ((colour in (2, 6) and depth == 8) or (colour == 3 and depth in (1, 2, 4, 8))):
        raise ValueError(f"unexpected format {header}")
    if colour == 3 and palette is None:
        raise ValueError("palette image without PLTE")
    samples = {2: 3, 3: 1, 6: 4}[colour]
    stride = (width * samples * depth + 7) // 8
    step = max(1, samples * depth // 8)
    raw = zlib.decompress(compressed)
    if len(raw) != height * (stride + 1):
        raise ValueError("image data of the wrong size")
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if kind > 4:
            raise ValueError(f"row {y} has filter {kind}")
        for x in range(stride):
            left = line[x - step] if x >= step else 0
            up = previous[x]
            corner = previous[x - step] if x >= step else 0
            predictor = [0, left, up, (left + up) // 2, paeth(left, up, corner)][kind]
            line[x] = (line[x] + predictor) & 0xFF
        previous = line
        if colour == 3:
            per_byte = 8 // depth
            indices = [(line[x // per_byte] >> (8 - depth * (x % per_byte + 1))) & ((1 << depth) - 1)
                       for x in range(width)]
            rows.append([palette[i] for i in indices])
        else:
            rows.append([tuple(line[x * samples:x * samples + 3]) for x in range(width)])
    return width, height, rows


def picture(program, script, path, width, height):
    """Runs the testbed program on a script that ends with @png into path, and gives the picture's
    rows, after checking that it was written at the given size."""
    run = subprocess.run([program], input=script, capture_output=True, text=True, timeout=120)
    if "pictured in" not in run.stdout:
        sys.exit(f"the testbed wrote no picture:\n{run.stdout}\n{run.stderr}")
    with open(path, "rb") as file:
        got_width, got_height, rows = decode(file.read())
    if (got_width, got_height) != (width, height):
        sys.exit(f"picture is {got_width}x{got_height}, not {width}x{height}")
    return rows


def main():
    program, path = sys.argv[1], sys.argv[2]
    script = f"@gameui on\n@frames 1\n@png {path} {WIDTH} {HEIGHT}\n@quit\n"
    rows = picture(program, script, path, WIDTH, HEIGHT)
    width, height = WIDTH, HEIGHT
    # The menu box is black at alpha 160 over the screen, from (48, 48) up to (368, 248).
    box = tuple((c * 95 + 127) // 255 for c in BACKGROUND)
    expected = {(100, 230): box, (48, 48): box, (367, 247): box, (368, 100): BACKGROUND, (500, 300): BACKGROUND}
    for (x, y), colour in expected.items():
        if rows[y][x] != colour:
            sys.exit(f"pixel ({x}, {y}) is {rows[y][x]}, expected {colour}")
    # The title "PAUSED" in the menu's light grey, inside its line.
    title = [(x, y) for y in range(56, 90) for x in range(60, 160) if rows[y][x] == (220, 220, 220)]
    if len(title) < 50:
        sys.exit(f"only {len(title)} pixels of the title")
    print(f"{path}: {width}x{height}, {len(title)} title pixels, menu box and screen where expected")


if __name__ == "__main__":
    main()
