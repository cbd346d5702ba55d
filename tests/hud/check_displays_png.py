#!/usr/bin/env python3
"""Runs the testbed program with the movement displays on while the player falls at two horizontal
speeds, has it picture the paint with @png and reads the picture as any PNG reader would: the
velocity graph's line runs at the heights of the two speeds (the older at the right), the
scroll-speed gauge and the strafe-quality strip stand where they belong in their colours, and the
speedrun timer's text shows."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "testbed"))
from check_png import picture  # noqa: E402

WIDTH, HEIGHT = 1280, 720
WHITE = (255, 255, 255)


def main():
    program, path = sys.argv[1], sys.argv[2]
    script = "\n".join([
        "@floor 0",
        "@map sp_a1_intro1",
        "mox_sr_hud 1",
        "mox_speedrun_start",
        "mox_scrollspeed 1",
        "mox_strafe_quality 1",
        "mox_velocitygraph 1",
        "mox_strafesync 1",
        "mox_hud_strafesync_offset_y 560",
        "@player 0 pos 0 0 2000",
        "@player 0 vel 320 0 0",
        "@frames 60",
        "@player 0 vel 160 0 0",
        "@frames 60",
        f"@png {path} {WIDTH} {HEIGHT}",
        "@quit",
        "",
    ])
    rows = picture(program, script, path, WIDTH, HEIGHT)

    # The graph: its right end at the screen's centre + 250, its base 175 above the bottom; 320
    # units a second stand 75 pixels high, 160 stand 37.
    gx, gy = WIDTH // 2 + 250, HEIGHT - 175

    def line_row(x):
        whites = [y for y in range(gy - 150, gy + 1) if rows[y][x] == WHITE]
        return whites[0] if whites else None

    older = {line_row(x) for x in range(gx - 50, gx - 5)}
    newer = {line_row(x) for x in range(gx - 110, gx - 70)}
    if older != {gy - 75} or newer != {gy - 37}:
        sys.exit(f"graph rows: older {sorted(older, key=str)}, newer {sorted(newer, key=str)}; "
                 f"expected {gy - 75} and {gy - 37}")

    gauge_x, gauge_y = 150, HEIGHT // 2 - 100
    if rows[gauge_y + 50][gauge_x + 25] != (255, 100, 100) or rows[gauge_y + 150][gauge_x + 25] != (100, 255, 100):
        sys.exit("the scroll-speed gauge's halves are missing")
    if rows[gauge_y + 50][gauge_x - 1] != (75, 75, 75):
        sys.exit("the scroll-speed gauge's frame is missing")

    strip_x, strip_y = WIDTH // 2 - 150, HEIGHT - 50 - 16
    if rows[strip_y + 10][strip_x - 1] != (75, 75, 75) or rows[strip_y + 25][strip_x + 290] != (180, 180, 180):
        sys.exit("the strafe-quality strip's frame or centre line is missing")

    timer = sum(1 for y in range(100, 150) for x in range(0, 120) if rows[y][x] == WHITE)
    sync = sum(1 for y in range(560, 600) for x in range(WIDTH // 2, WIDTH // 2 + 80) if rows[y][x] == (0, 150, 250))
    if timer < 20 or sync < 20:
        sys.exit(f"text pixels: timer {timer}, strafe sync {sync}")
    print(f"{path}: graph at rows {gy - 75} and {gy - 37}, gauge, strip, {timer} timer and {sync} sync pixels")


if __name__ == "__main__":
    main()
