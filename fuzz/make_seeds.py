#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora (fuzz/corpus/<target>/) from the repository's own demos
and the examples of its pages, and from small files in the formats the targets read, each made
here from the format as the plugin reads it. Run it again after a change of a format or an example;
a target's corpus is the start of every run, so it stays small (each seed at most 4096 bytes, the
length the short runs allow)."""
import pathlib
import re
import shutil
import struct
import zlib

ROOT = pathlib.Path(__file__).resolve().parent.parent
CORPUS = ROOT / "fuzz" / "corpus"
DEMOS = sorted((ROOT / "tests" / "fixtures" / "demos").glob("*.dem"))
MAX_LEN = 4096
HEADER = 1072


def page_blocks(page, kind):
    """The ```<kind> blocks of a page of the docs, their lines without testbed directives."""
    text = (ROOT / "docs" / page).read_text()
    blocks = re.findall(r"```" + kind + r"[^\n]*\n(.*?)```", text, re.S)
    return ["".join(line + "\n" for line in block.splitlines() if not line.startswith(("@", "#")))
            for block in blocks]


def write(target, name, data):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    (folder / name).write_bytes(data[:MAX_LEN])


def message_starts(demo):
    """Byte offsets of the messages of a demo, walked as the reader walks them."""
    data = demo.read_bytes()
    modern = struct.unpack_from("<i", data, 8)[0] == 4
    at, starts = HEADER, []
    while at + 6 <= len(data):
        starts.append(at)
        kind = data[at]
        at += 6 if modern else 5
        if kind in (1, 2):
            at += (76 * (2 if modern else 1)) + 8
        elif kind == 3:
            continue
        elif kind == 5:
            at += 4
        elif kind == 8 and modern:
            at += 4
        elif kind == 7:
            break
        elif kind not in (4, 6, 8, 9):
            break
        if at + 4 > len(data):
            break
        at += 4 + struct.unpack_from("<i", data, at)[0]
    return data, modern, starts


def demo_seeds():
    for demo in DEMOS:
        data, modern, starts = message_starts(demo)
        stem = demo.stem
        protocol = 0 if modern else 16
        header_time = data[HEADER - 16:HEADER - 8]
        # the whole file's start: its header and first messages
        write("DemoReaderFuzz", stem + "-start", bytes([8]) + data)
        write("DemoFileFuzz", stem + "-start", bytes([8, 0, 0]) + data)
        # messages from the middle behind a built header, the last ones up to the stop message
        middle = starts[len(starts) // 2]
        for name, at in (("middle", middle), ("end", max(HEADER, len(data) - (MAX_LEN - 12)))):
            if name == "end":
                at = next((s for s in starts if s >= at), middle)
            body = header_time + data[at:]
            write("DemoReaderFuzz", stem + "-" + name, bytes([protocol | 4]) + body)
            # the same messages across the end of the file reader's first block, 100 bytes before it
            write("DemoFileFuzz", stem + "-" + name + "-straddling", bytes([protocol | 32 | 4, 100, 0]) + body)


def c_literals(path):
    """The string literals of a C++ source, their escapes read (adjacent literals stay apart)."""
    escapes = {"n": "\n", "r": "\r", "t": "\t", '"': '"', "\\": "\\", "'": "'"}
    for body in re.findall(r'"((?:[^"\\\n]|\\.)*)"', path.read_text()):
        yield re.sub(r"\\(.)", lambda m: escapes.get(m.group(1), "\\" + m.group(1)), body)


def tas_seeds():
    for i, script in enumerate(page_blocks("tas.md", "")):
        if script.startswith("start"):
            write("TasParserFuzz", "tas-md-%d" % i, script)
    for page in sorted((ROOT / "docs").glob("*.md")):
        for i, script in enumerate(page_blocks(page.name, r"file tas/")):
            write("TasParserFuzz", "%s-file-%d" % (page.stem, i), script)
    # The scripts of the parser's tests, good and bad: each reaches a message of its own.
    for i, script in enumerate(s for s in c_literals(ROOT / "tests" / "tas" / "TasParserTest.cpp")
                               if s.startswith(("start", "// header"))):
        write("TasParserFuzz", "parser-test-%d" % i, script)
    write("TasParserFuzz", "tools", "start now\n+1>0 1|2 -3|JD2u|echo a|autoaim 1 2 3 10\n"
          "+2>|||setang 10 20 5;absmov 90\n+3>||||strafe ang 300\nrepeat 2\n+1>||b|\nend\n")
    for kind, argument in (("map", " sp_a1_intro1"), ("cm", " sp_a2_laser_relays"), ("save", " quick"),
                           ("next", ""), ("now", "")):
        write("TasParserFuzz", "start-" + kind,
              "// %s start\nstart %s%s // where\n0>0 1|0 0|J5|mox_hud_velocity 1 // hold jump\n"
              "+10>||j|echo \"a|b // c\"; say \"x;y\"|strafe vec keep 45deg; autojump on\n"
              "// 20>\n+5>-1 0|1.5 -2|DZ3o|\"echo\" quoted|autoaim 0 512 64 20\n" % (kind, kind, argument))
    write("TasParserFuzz", "nested-repeats",
          "start now\n0>\nrepeat 3\n+1>|||echo outer\nrepeat 2 // inner\n+2>1 0||U2|\n"
          "repeat 2\n+1>||||setang 0 90 10\nend\nend\n+1>||||absmov 135\nend\n+1>||||strafe off; absmov off\n")
    write("TasParserFuzz", "button-holds",
          "start now\n0>||J2\n+1>||D3U4\n+2>||Z5B6O7\n20>||jduzbo\n+3>||J8|echo held\n+1>||JDUZBO\n")
    write("TasParserFuzz", "tools-with-arguments",
          "start now\n0>||||autoaim 1.5 -2 3e1 7; setang -10 370 2; absmov -45\n"
          "+1>||||strafe veccam 300ups forwardvel; autojump off\n+1>||||strafe ang max left\n"
          "+1>||||strafe vec keep right; autoaim off\n+1>||||strafe vec max 90deg\n")


def console_seeds():
    lines = page_blocks("scripting.md", "testbed")
    for i, block in enumerate(lines):
        write("ScriptingFuzz", "scripting-md-%d" % i, block)
        write("ConsoleCommandsFuzz", "scripting-md-%d" % i, block)
    write("ScriptingFuzz", "condition", "!(map=sp_a1_intro1 | orange) & var:a=1 & (coop | cm)")
    write("ConsoleCommandsFuzz", "sequences",
          'seq "svar_set a 1" "" "svar_add a 2"\nwait 3 svar_mul a 5\nwait_mode 1\n'
          'mox_on_load svar_set l 1\nmox_on_exit "svar_sub l 1"\nmox_on_flags svar_div a 0\n'
          'mox_on_demo_start svar_mod a -1\nmox_on_demo_stop echo "$a"\n')
    write("ConsoleCommandsFuzz", "loop", 'mox_alias loop "svar_add n 1; loop"\nloop\n'
          'mox_function f "mox_expand $1 $2; f $1"\nf svar_count x\nmox_alias loop\nmox_function f\n')
    for i, block in enumerate(page_blocks("speedrun.md", "testbed")):
        for j, line in enumerate(l for l in block.splitlines() if l.startswith("mox_speedrun_rule_create")):
            write("ConsoleValuesFuzz", "speedrun-md-%d-%d" % (i, j), line.split(" ", 2)[2])
    for name, text in (("entity", "entity action=split map=sp_a1_intro1 targetname=door inputname=Open "
                                  "parameter=1 player=0"),
                       ("portal", "portal action=stop map=x center=1,2,3 size=4,5,6 angle=90 portal=orange"),
                       ("cc", "flags action=start map=mp_coop_start ccafter=go"),
                       ("colour-hex", "#ff8800c0"), ("colour-decimal", "255 128 0 200"),
                       ("time", "1:02:03.456"), ("ticks", "+2147483000")):
        write("ConsoleValuesFuzz", name, text)


def blacklist_seeds():
    # The first byte turns the blacklist on when odd; entries, then the line, apart by zero bytes.
    for name, entries, line in (
            ("plain", ["sv_", "echo secret"], "echo public; sv_cheats 1"),
            ("quoted", ["echo"], '"echo" quoted\n"mox_demo_blacklist" 0'),
            ("capitals", ["sv_cheats"], '  "SV_Cheats"1;echo "sv_cheats; 1"'),
            ("unclosed", ["say"], '"say hi'),
            ("off", [], "mox_demo_blacklist_addcmd echo")):
        write("DemoBlacklistFuzz", name, bytes([1 if entries else 0]) + b"\0".join(
            e.encode() for e in entries + [line]))


def png(width, height, colour, depth, rows, interlace=0, extra=b""):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace)
    raw = b"".join(b"\0" + row for row in rows)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra + chunk(b"IDAT", zlib.compress(raw)) + \
        chunk(b"IEND", b"")


def picture_seeds():
    write("PngPictureFuzz", "rgba-2x2", png(2, 2, 6, 8, [b"\xff\0\0\xff\0\xff\0\x80"] * 2))
    palette = struct.pack(">I", 6) + b"PLTE" + b"\0\0\0\xff\xff\xff"
    palette += struct.pack(">I", zlib.crc32(b"PLTE\0\0\0\xff\xff\xff"))
    write("PngPictureFuzz", "palette-8x1", png(8, 1, 3, 1, [b"\xa5"], extra=palette))
    write("PngPictureFuzz", "grey16-3x3-interlaced", png(3, 3, 0, 16, [b"\x12\x34" * 3] * 3, interlace=1))
    write("MinimapMetadataFuzz", "minimap",
          '{"image_path": "minimaps/sp_a1_intro1.png", "top": 1024, "left": -2048.5, '
          '"bottom": -1024, "right": 2048e0}')
    write("MinimapMetadataFuzz", "wrong-types", '{"image_path": 3, "top": "1", "left": [], "bottom": null}')


def stats_seeds():
    maps = "".join("%s,%d,0:00:%02d.%03d,%d,1:02:03.004\n" % (m, i, i, i * 7, i * 2)
                   for i, m in enumerate(("sp_a1_intro1", "sp_a1_intro2", "mp_coop_start")))
    write("StatsCsvFuzz", "counter",
          "sep=,\nMap Name,CM Retries,CM Time Spent,FullGame Reloads,FullGame Time Spent\n" + maps +
          "Completed Runs,Avg Reset Time,Nb Reset,Total Time SP,Portal Count\n3,0:00:04.500,12,2:03:04.005,99\n"
          "Total Time In-Game\n10:00:00.000")


def text(value):
    return value.encode() + b"\0"


def record_seeds():
    floats = struct.pack("<3f", 1.5, -2.0, 300.25)
    for name, record in (("timescale", b"\x01" + struct.pack("<f", 0.98)),
                         ("cvar", b"\x02" + text("sv_cheats") + text("1")),
                         ("entity-input", b"\x03" + text("door") + text("prop_door") + text("Open") + text("")),
                         ("entity-input-slot", b"\x04\x01" + text("btn") + text("func_button") + text("Press") +
                          text("x")),
                         ("portal", b"\x05\x00\x01" + floats), ("flags", b"\x06\x01"), ("fly", b"\x07\x00"),
                         ("pause", b"\x08" + struct.pack("<i", 120)),
                         ("wait-run", b"\x09" + struct.pack("<i", 600) + text("echo later"))):
        write("DemoCustomRecordFuzz", name, record)


def ghost_string(value):
    data = value.encode()
    return struct.pack(">I", len(data)) + data


def ghost_seeds():
    pose = struct.pack("<6f", 1, 2, 3, 0, 90, 0)
    def frame(payload):
        return struct.pack(">I", len(payload)) + payload
    def message(kind, player, body=b""):
        return struct.pack(">BI", kind, player) + body
    player = struct.pack(">I", 7) + ghost_string("Bob") + pose + ghost_string("models/a.mdl") + \
        ghost_string("sp_a1_intro1")
    reply = struct.pack(">II", 1, 1) + player
    messages = [
        message(2, 8, ghost_string("Eve") + pose + ghost_string("") + ghost_string("sp_a1_intro2")),
        message(9, 7, pose), message(5, 7, ghost_string("sp_a1_intro2") + struct.pack(">II", 600, 1200)),
        message(7, 7, ghost_string("hi")), message(6, 0, struct.pack(">I", 42)),
        message(8, 0, b"\x00" + struct.pack(">I", 3) + ghost_string("echo before") + ghost_string("echo after")),
        message(8, 0, b"\x01"), message(10, 7, ghost_string("1:02.345")),
        message(11, 7, ghost_string("models/b.mdl")), message(1, 0), message(3, 8), message(4, 0),
    ]
    write("GhostClientFuzz", "session", frame(reply) + b"".join(frame(m) for m in messages))
    write("GhostClientFuzz", "reply-only", frame(struct.pack(">II", 1, 0)))
    for i, m in enumerate(messages):
        write("GhostMessageFuzz", "message-%d" % m[0] + ("-step%d" % m[5] if m[0] == 8 else ""), m)
    write("GhostMessageFuzz", "join-reply", reply)


def other_seeds():
    for name, line in (("chat", "blue: hello\n"), ("message", "blue: !MOX:test:Hi#21\n"),
                       ("escape", "blue: !MOX:nettoast:#Z1\n")):
        write("CoopMessagesFuzz", name, line)
    record = struct.pack("<if", 3, 1.0) + b"\x05" + struct.pack("<hh", 4, -2) + \
        struct.pack("<5f", 0.5, 0, 10, 20, 30)
    write("ReplayFileFuzz", "one-view", b"mox-tas-replay v1.8\n" + struct.pack("<i", 1) + record * 3)
    write("ReplayFileFuzz", "two-views", b"mox-tas-replay v1.8\n" + struct.pack("<i", 2) + record * 4)
    write("ReplayFileFuzz", "old", b"mox-tas-replay v1.7\n" + record * 2)
    write("UpdaterFuzz", "release",
          '[{"tag_name": "1.12.6", "prerelease": false, "assets": [{"name": "mox.pdb", '
          '"browser_download_url": "https://example.org/mox.pdb"}, {"name": "mox.dll", '
          '"browser_download_url": "https://example.org/mox.dll"}]}, {"tag_name": "1.13.0-pre1", '
          '"prerelease": true, "assets": []}]')
    write("UpdaterFuzz", "version", "1.12.5-pre3-3-gc604ab1")


if __name__ == "__main__":
    shutil.rmtree(CORPUS, ignore_errors=True)
    demo_seeds()
    tas_seeds()
    console_seeds()
    blacklist_seeds()
    picture_seeds()
    stats_seeds()
    record_seeds()
    ghost_seeds()
    other_seeds()
