#!/usr/bin/env python3
"""Reads the files the dumps and the image stitcher wrote, as any reader of their formats would:
the four JSON dumps with Python's json module, the stitcher's TGA images with struct (header and
every pixel against the stand-in's screen picture: blue is x, green is y), and its meta.json."""
import json
import struct
import sys
from pathlib import Path


def fail(message):
    print(message)
    sys.exit(1)


def read_json(path):
    with open(path, encoding="utf-8") as file:
        return json.load(file)


def read_tga(path):
    data = Path(path).read_bytes()
    (id_length, colour_map, kind, _, _, _, _, _, width, height, bits, descriptor) = struct.unpack(
        "<BBBHHBHHHHBB", data[:18])
    if (id_length, colour_map, kind, bits, descriptor) != (0, 0, 2, 32, 0):
        fail(f"{path}: not an uncompressed 32-bit bottom-up TGA")
    pixels = data[18:]
    if len(pixels) != width * height * 4:
        fail(f"{path}: {len(pixels)} pixel bytes for {width} x {height}")
    return width, height, pixels


def main(folder):
    folder = Path(folder)
    server = read_json(folder / "server_classes.json")
    names = [entry["class"] for entry in server["data"]]
    if "CPortal_Player" not in names or "CWeaponPortalgun" not in names:
        fail(f"server classes: {names}")
    client = read_json(folder / "client_classes.json")
    if [entry["class"] for entry in client["data"]] != ["CBaseEntity", "CBasePlayer", "CPortal_Player"]:
        fail("client classes")
    maps = read_json(folder / "server_datamap.json")["data"]
    if [entry["type"] for entry in maps] != ["CTestbedBaseEntity", "CTestbedPlayer"]:
        fail(f"data maps: {maps}")
    if maps[1]["fields"][2]["name"] != 'm_szQuote"d':
        fail("escaped field name")
    if read_json(folder / "client_datamap.json") != {"data": []}:
        fail("client data maps")

    width, height, image = read_tga(folder / "stitch_export" / "image.tga")
    mask_size = read_tga(folder / "stitch_export" / "mask.tga")[:2]
    meta = read_json(folder / "stitch_export" / "meta.json")
    if (width, height) != (50, 50) or mask_size != (50, 50) or len(meta["regions"]) != 1:
        fail(f"stitch: {width} x {height}, mask {mask_size}, {meta}")
    # The region was read from the screen at (640, 360) to (690, 410); the file's rows run upward.
    for row in range(height):
        for column in range(width):
            blue, green, _, alpha = image[(row * width + column) * 4:(row * width + column) * 4 + 4]
            if (blue, green, alpha) != ((640 + column) & 0xFF, (409 - row) & 0xFF, 0):
                fail(f"stitch pixel ({column}, {row}) is {blue}, {green}, {alpha}")
    print(f"periphery files read: {len(names)} server classes, {len(maps)} data maps, "
          f"a {width} x {height} stitch")


if __name__ == "__main__":
    main(sys.argv[1])
