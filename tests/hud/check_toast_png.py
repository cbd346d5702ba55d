#!/usr/bin/env python3
"""Runs the testbed program with two toasts on the screen, has it picture the paint with @png and
reads the picture as any PNG reader would (the testbed's own reader check): the two boxes darken
the screen where the toasts stand, the newer above the older, and each text shows in its tag's
colour inside its own box."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "testbed"))
from check_png import BACKGROUND, picture  # noqa: E402

WIDTH, HEIGHT = 640, 360


def main():
    program, path = sys.argv[1], sys.argv[2]
    script = "\n".join([
        "@map sp_a1_intro1",
        "mox_toast_tag_set_color older #ff0000",
        "mox_toast_tag_set_color newer 0 255 0",
        "mox_toast_create older \"first toast\"",
        "mox_toast_create newer \"second toast\"",
        "@advance 1000",
        "@frames 1",
        f"@png {path} {WIDTH} {HEIGHT}",
        "@quit",
        "",
    ])
    rows = picture(program, script, path, WIDTH, HEIGHT)
    width, height = WIDTH, HEIGHT
    shade = tuple((c * (255 - 192) + 127) // 255 for c in BACKGROUND)
    # Rows whose left edge (x = 11, inside both boxes' padding) is shaded: the two boxes.
    shaded = [y for y in range(height) if rows[y][11] == shade]
    if not shaded or rows[9][11] != BACKGROUND or shaded[0] != 10:
        sys.exit(f"the top box does not start at y = 10 (shaded rows {shaded[:3]}...)")
    boxes, start = [], shaded[0]
    for previous, y in zip(shaded, shaded[1:] + [None]):
        if y != previous + 1:
            boxes.append((start, previous))
            start = y
    if len(boxes) != 2 or boxes[1][0] - boxes[0][1] - 1 != 10:
        sys.exit(f"expected two boxes 10 pixels apart, found {boxes}")

    def coloured(box, test):
        return sum(1 for y in range(box[0], box[1] + 1) for x in range(10, 260) if test(rows[y][x]))

    def green(p):
        return p[1] > 150 and p[0] < 100

    def red(p):
        return p[0] > 150 and p[1] < 100

    newer_green, newer_red = coloured(boxes[0], green), coloured(boxes[0], red)
    older_green, older_red = coloured(boxes[1], green), coloured(boxes[1], red)
    if newer_green < 30 or newer_red != 0 or older_red < 30 or older_green != 0:
        sys.exit(f"text colours per box: newer {newer_green} green / {newer_red} red, "
                 f"older {older_green} green / {older_red} red")
    print(f"{path}: boxes {boxes}, {newer_green} green and {older_red} red text pixels where expected")


if __name__ == "__main__":
    main()
