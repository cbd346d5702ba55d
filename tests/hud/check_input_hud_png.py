#!/usr/bin/env python3
"""Runs the testbed program with the input display on, has it picture two paints with @png and
reads them as any PNG reader would: with the "normal" preset the held jump and right-mouse buttons
are lit white while the others stay shaded; with the "tas" preset and the player moving forward the
movement stick's orange line runs straight up from the centre of its square, and a button given a
red highlight by mox_ihud_modify shows red while held."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "testbed"))
from check_png import BACKGROUND, picture  # noqa: E402

WIDTH, HEIGHT = 640, 360
WHITE = (255, 255, 255)
SHADE = tuple((c * (255 - 200) + 127) // 255 for c in BACKGROUND)


def paint(program, path, lines):
    script = "\n".join(["@map sp_a1_intro1", "mox_ihud 1"] + lines + [
        "@frames 3", f"@png {path} {WIDTH} {HEIGHT}", "@quit", ""])
    return picture(program, script, path, WIDTH, HEIGHT)


def main():
    program, stem = sys.argv[1], sys.argv[2]
    rows = paint(program, stem + "-normal.png", ["@input buttons jump,attack2"])
    # Corners of the boxes (clear of their centred labels): 60-pixel cells 2 apart from (2, 2).
    lit = {"jump": (66, 128), "attack2": (314, 128)}
    dark = {"forward": (128, 4), "duck": (4, 128), "attack": (252, 128)}
    for name, (x, y) in lit.items():
        if rows[y][x] != WHITE:
            sys.exit(f"held {name} is {rows[y][x]} at ({x}, {y}), not white")
    for name, (x, y) in dark.items():
        if rows[y][x] != SHADE:
            sys.exit(f"{name} is {rows[y][x]} at ({x}, {y}), not the shade {SHADE}")
    if rows[4][1] != BACKGROUND or rows[64][63] != BACKGROUND:
        sys.exit("the padding between boxes is not the screen")

    rows = paint(program, stem + "-tas.png", [
        "mox_ihud_preset tas",
        "mox_ihud_modify attack \"highlight=255 0 0 255\"",
        "@input forward 1 buttons attack",
    ])
    # The movement stick: 208-pixel cell from (2, 2), a 168-pixel square, centre (106, 106).
    orange = sum(1 for y in range(30, 100) if rows[y][106][0] > 200 and 100 < rows[y][106][1] < 200
                 and rows[y][106][2] < 60)
    if orange < 60:
        sys.exit(f"only {orange} orange pixels on the stick's way up")
    if rows[106][150][0] > 200 and rows[106][150][2] < 60 and 100 < rows[106][150][1] < 200:
        sys.exit("the stick points sideways")
    # Attack: columns 6-7 of row 5 of the 40-pixel grid.
    if rows[216][258] != (255, 0, 0):
        sys.exit(f"held attack is {rows[216][258]}, not the red it was given")
    print(f"{stem}: lit and shaded buttons, {orange} orange stick pixels, a red attack box")


if __name__ == "__main__":
    main()
