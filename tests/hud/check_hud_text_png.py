#!/usr/bin/env python3
"""Runs the testbed program with every line of the default text-HUD order switched on and a user
line in two colours, has it picture the paint with @png and reads the picture as any PNG reader
would: each row of the HUD holds white text, and the user line's first word is red and its second
green, side by side."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "testbed"))
from check_png import picture  # noqa: E402

WIDTH, HEIGHT = 1280, 720
LINES = ["position", "angles", "velocity", "velang", "groundspeed", "session", "last_session", "sum",
         "timer", "avg", "cps", "pause_timer", "demo", "jumps", "portals", "steps", "jump", "jump_peak",
         "velocity_peak", "frame", "last_frame"]
# The HUD font is 14 pixels high, rows are 15 apart from y = 2.
ROW, TOP, LEFT = 15, 2, 2


def main():
    program, path = sys.argv[1], sys.argv[2]
    script = "\n".join(["@map sp_a1_intro1"] + [f"mox_hud_{name} 1" for name in LINES] + [
        "mox_hud_set_text 0 #ff0000red#00ff00green",
        "@frames 5",
        f"@png {path} {WIDTH} {HEIGHT}",
        "@quit",
        "",
    ])
    rows = picture(program, script, path, WIDTH, HEIGHT)

    def count(row, x0, x1, test):
        return sum(1 for y in range(TOP + row * ROW, TOP + row * ROW + 14) for x in range(x0, x1)
                   if test(rows[y][x]))

    def red(p):
        return p[0] > 200 and p[1] < 60 and p[2] < 60

    def green(p):
        return p[1] > 200 and p[0] < 60 and p[2] < 60

    def white(p):
        return min(p) > 200

    # "red" is 27 pixels wide from x = 2, "green" follows it.
    reds, greens = count(0, LEFT, LEFT + 27, red), count(0, LEFT + 27, LEFT + 27 + 45, green)
    if reds < 20 or greens < 20 or count(0, LEFT + 27, 200, red) or count(0, LEFT, LEFT + 27, green):
        sys.exit(f"user line: {reds} red pixels in 'red', {greens} green in 'green', or colours out of place")
    empty = [LINES[i] for i in range(len(LINES)) if count(i + 1, LEFT, 400, white) < 20]
    if empty:
        sys.exit(f"rows without their text: {empty}")
    below = count(len(LINES) + 1, LEFT, 400, white)
    if below:
        sys.exit(f"{below} white pixels below the last line")
    print(f"{path}: {reds} red and {greens} green pixels, {len(LINES)} rows of white text")


if __name__ == "__main__":
    main()
