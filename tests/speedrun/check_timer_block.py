#!/usr/bin/env python3
"""Reads the plugin's external timer block from outside the game while runs go on, with an outside
reader: on Linux the one of timer_block_reader.py; on Windows (--runner wine --reader PROGRAM) a
reader program that runs beside the game under wine and answers requests, the game's process found
by the id the testbed tells (@pid):

- one game: the block is there from the load with the engine's interval per tick; every timer
  event shows as its action for 50 ms of the game's clock (a second event restarts the 50 ms); the
  total follows the run and agrees with mox_speedrun_result; after an unload the reader finds no
  block, and after a new load one block, which follows the new load's run.
- coop, two games: on the partner, which follows the host's timer inside the level, every action
  the host's run causes shows and goes again after its pulse, and the partner's total ends equal
  to the host's.
"""
import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timer_block_reader import Reader  # noqa: E402

INTERVAL = struct.unpack("<f", struct.pack("<f", 1.0 / 60.0))[0]
START, RESTART, SPLIT, STOP, RESET = 1, 2, 3, 4, 5


def fail(message):
    sys.exit(f"check_timer_block: {message}")


class Game:
    """The testbed program driven line by line through its interactive prompt."""

    def __init__(self, command, cwd=None):
        self.process = subprocess.Popen(command + ["--interactive"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, cwd=cwd)
        self.transcript = ""
        self.wait_prompt()
        if "plugin load succeeded" not in self.transcript:
            fail(f"the plugin did not load:\n{self.transcript}")

    def wait_prompt(self):
        output = b""
        while not output.endswith(b"] "):
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                fail(f"the testbed ended:\n{self.transcript}{output.decode(errors='replace')}")
            output += chunk
        text = output[:-2].decode(errors="replace").replace("\r\n", "\n")
        self.transcript += text
        return text

    def run(self, line):
        self.process.stdin.write((line + "\n").encode())
        self.process.stdin.flush()
        return self.wait_prompt()

    def total(self):
        match = re.search(r"^Total: (-?\d+) ", self.run("mox_speedrun_result"), re.M)
        if not match:
            fail(f"no total in the result:\n{self.transcript}")
        return int(match[1])

    def pid(self):
        """The game's own process id, as the system it runs on knows it."""
        match = re.search(r"^testbed: process id (\d+)$", self.run("@pid"), re.M)
        if not match:
            fail(f"no process id:\n{self.transcript}")
        return int(match[1])

    def quit(self):
        self.process.stdin.write(b"@quit\n")
        self.process.stdin.close()
        self.process.wait(timeout=120)


class ProgramReader:
    """A reader program that runs beside the game and answers requests on its standard input, with
    the calls of Python's reader: the Windows one under wine."""

    def __init__(self, command, pid):
        self.process = subprocess.Popen(command + [str(pid)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True)

    def ask(self, request):
        try:
            self.process.stdin.write(request + "\n")
            self.process.stdin.flush()
        except BrokenPipeError:
            pass
        answer = self.process.stdout.readline().rstrip("\n")
        if not answer or answer.startswith("error"):
            fail(f"the reader, asked {request!r}: {answer or 'ended'}")
        return answer

    def find_blocks(self):
        words = self.ask("find").split()
        if words[0] != "blocks":
            fail(f"the reader found {words}")
        return [int(word, 16) for word in words[1:]]

    def read_block(self, address):
        answer = self.ask(f"read 0x{address:x}")
        if answer == "gone":
            return None
        words = answer.split()
        if len(words) != 4 or words[0] != "block":
            fail(f"the reader read {answer!r}")
        return int(words[1]), float(words[2]), int(words[3])

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=120)


class Lane:
    """How the lane starts the testbed and reads a game's memory from outside."""

    def __init__(self, program, runner, reader):
        self.program = program
        self.runner = runner
        self.reader_program = reader

    def command(self, *arguments):
        return self.runner + [self.program, *arguments]

    def reader(self, game):
        if self.reader_program:
            return ProgramReader(self.runner + [self.reader_program], game.pid())
        told = game.pid()
        if told != game.process.pid:
            fail(f"the testbed tells process id {told}, its process is {game.process.pid}")
        return Reader(game.process.pid)


def one_block(reader, when):
    blocks = reader.find_blocks()
    if len(blocks) != 1:
        fail(f"{when}: {len(blocks)} blocks found, not one ({[hex(b) for b in blocks]})")
    return blocks[0]


def expect(reader, address, when, action=None, total=None):
    block = reader.read_block(address)
    if block is None:
        fail(f"{when}: the block's markers are gone")
    if action is not None and block[2] != action:
        fail(f"{when}: action {block[2]}, expected {action}")
    if total is not None and block[0] != total:
        fail(f"{when}: total {block[0]}, expected {total}")
    return block


def single_game(lane):
    game = Game(lane.command())
    reader = lane.reader(game)
    address = one_block(reader, "after the load")
    total, interval, action = expect(reader, address, "after the load", action=0, total=0)
    if interval != INTERVAL:
        fail(f"interval per tick {interval}, expected {INTERVAL}")

    game.run("@map sp_a1_intro1")
    game.run("@frames 5")
    game.run("mox_speedrun_start")
    expect(reader, address, "at the start", action=START)
    game.run("@frames 10")
    running = expect(reader, address, "ten frames on, no time passed", action=START)[0]
    if not 8 <= running <= 10:
        fail(f"ten frames into the run the block's total is {running}")
    game.run("@advance 49")
    game.run("@frames 1")
    expect(reader, address, "49 ms on", action=START)
    game.run("@advance 1")
    game.run("@frames 1")
    if expect(reader, address, "50 ms on", action=0)[0] != running + 2:
        fail("the total does not follow the run frame by frame")

    game.run("mox_speedrun_split")
    expect(reader, address, "at the split", action=SPLIT)
    game.run("@advance 30")
    game.run("@frames 1")
    game.run("mox_speedrun_start")
    expect(reader, address, "a restart 30 ms after the split", action=RESTART)
    game.run("@advance 30")
    game.run("@frames 1")
    expect(reader, address, "30 ms after the restart", action=RESTART)
    game.run("@advance 20")
    game.run("@frames 1")
    expect(reader, address, "50 ms after the restart", action=0)

    game.run("@frames 30")
    game.run("mox_speedrun_stop")
    expect(reader, address, "at the stop", action=STOP)
    game.run("@advance 50")
    game.run("@frames 3")
    expect(reader, address, "after the stop", action=0, total=game.total())
    game.run("mox_speedrun_reset")
    expect(reader, address, "at the reset", action=RESET)

    # The block outlives the plugin in the game's memory: without its markers, a later load's block
    # is the only one a reader finds, and it follows the new load's runs.
    game.run("@unload")
    left = reader.find_blocks()
    if left:
        fail(f"after the unload the reader still finds blocks at {[hex(b) for b in left]}")
    game.run("@load")
    reloaded = one_block(reader, "after a new load")
    expect(reader, reloaded, "after a new load", action=0, total=0)
    game.run("@map sp_a1_intro1")
    game.run("@frames 5")
    game.run("mox_speedrun_start")
    game.run("@frames 10")
    expect(reader, reloaded, "in a run of the new load", action=START)
    game.run("mox_speedrun_stop")
    game.run("@advance 50")
    game.run("@frames 3")
    expect(reader, reloaded, "after the new load's run", action=0, total=game.total())
    reader.close()
    game.quit()
    print(f"one game: block at 0x{address:x}, actions pulsed for 50 ms, no block left after the unload, "
          f"one block at 0x{reloaded:x} after a new load")


def coop(lane):
    with tempfile.TemporaryDirectory(prefix="timer-block-coop-") as folder:
        script = os.path.join(folder, "host.txt")
        with open(script, "w") as file:
            file.write("\n".join([
                "@realtime 1",
                f"@coop host {folder}",
                "@map mp_coop_lobby_3",
                "@frames 60",
                "mox_speedrun_start",
                "@frames 40",
                "mox_speedrun_split",
                "@frames 40",
                "mox_speedrun_stop",
                "echo host result:",
                "mox_speedrun_result",
                "@frames 60",
                "@coop leave",
                "@quit",
                "",
            ]))
        host_output = []

        def run_host():
            run = subprocess.run(lane.command(script), capture_output=True, text=True, timeout=600)
            host_output.append(run.stdout + run.stderr)

        host = threading.Thread(target=run_host)
        host.start()
        partner = Game(lane.command())
        reader = lane.reader(partner)
        address = one_block(reader, "on the partner")
        partner.run("@realtime 1")
        partner.run(f"@coop partner {folder}")
        partner.run("@map mp_coop_lobby_3")
        actions = []
        for _ in range(320):
            partner.run("@frames 1")
            actions.append(expect(reader, address, "on the partner")[2])
        partner_total = partner.total()
        final_total = reader.read_block(address)[0]
        partner.run("@coop leave")
        partner.quit()
        host.join()
        reader.close()

    runs = []
    for action in actions:
        if runs and runs[-1][0] == action:
            runs[-1][1] += 1
        else:
            runs.append([action, 1])
    pulses = [(action, frames) for action, frames in runs if action != 0]
    if [action for action, _ in pulses] != [START, SPLIT, STOP] or actions[-1] != 0:
        fail(f"the partner's actions frame by frame: {runs}")
    # 50 ms at 1/60 s per frame: three or four frames, never more.
    if any(frames > 4 for _, frames in pulses):
        fail(f"an action outlasted its pulse on the partner: {runs}")
    match = re.search(r"host result:\n(?:.*\n)*?Total: (\d+) ", host_output[0])
    if not match:
        fail(f"no host result:\n{host_output[0]}")
    host_total = int(match[1])
    if not (final_total == partner_total == host_total):
        fail(f"totals: partner's block {final_total}, partner's result {partner_total}, host's {host_total}")
    print(f"coop: the partner's block pulsed {pulses} and ends at the host's total {host_total}")


def main():
    parser = argparse.ArgumentParser(description="Reads the external timer block from outside the testbed.")
    parser.add_argument("--runner", action="append", default=[],
                        help="a program that runs the testbed and the reader (wine), repeated for its arguments")
    parser.add_argument("--reader", help="a reader program in place of Python's reader")
    parser.add_argument("program", help="the testbed program")
    arguments = parser.parse_args()
    lane = Lane(arguments.program, arguments.runner, arguments.reader)
    single_game(lane)
    coop(lane)


if __name__ == "__main__":
    main()
