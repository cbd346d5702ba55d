#!/usr/bin/env python3
"""The ghost server as a group runs it (ghost_server.py --serve): two players join, each learns of
the other, and a countdown typed on the server's input reaches both, prepared (step 0, with its
seconds and commands) and then started (step 1)."""
import pathlib
import socket
import struct
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from ghost_server import Reader, encode_field, frame  # noqa: E402

WAIT = 60  # seconds: a generous bound for a loaded machine


def join(port, name):
    sock = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
    payload = struct.pack(">B", 2) + encode_field("u16", 0) + encode_field("str", name) + \
        encode_field("pose", [0.0] * 6) + encode_field("str", "") + encode_field("str", "sp_a1_intro1") + \
        encode_field("u8", 1)
    sock.sendall(frame(payload))
    return sock


def read_frame(sock):
    def exactly(count):
        data = b""
        while len(data) < count:
            chunk = sock.recv(count - len(data))
            if not chunk:
                sys.exit("the server closed the connection")
            data += chunk
        return data
    return exactly(struct.unpack(">I", exactly(4))[0])


def next_of_kind(sock, kind):
    while True:
        payload = read_frame(sock)
        if payload and payload[0] == kind:
            return Reader(payload[5:])


def main():
    server = subprocess.Popen([sys.executable, str(pathlib.Path(__file__).parent / "ghost_server.py"), "--serve",
                               "--host", "127.0.0.1"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        line = server.stdout.readline()
        if not line.startswith("ghost server listening on 127.0.0.1:"):
            sys.exit(f"the server printed {line!r}")
        port = int(line.rsplit(":", 1)[1])
        first = join(port, "first")
        read_frame(first)  # the JOIN reply
        second = join(port, "second")
        read_frame(second)
        announced = next_of_kind(first, 2)
        if announced.string() != "second":
            sys.exit("the first player did not learn of the second")

        server.stdin.write('countdown 3 "echo ready" "echo go; mox_speedrun_start"\n')
        server.stdin.flush()
        if server.stdout.readline() != "countdown of 3 s sent\n":
            sys.exit("the server did not take the countdown")
        for sock in (first, second):
            prepared = next_of_kind(sock, 8)
            fields = (prepared.u8(), prepared.u32(), prepared.string(), prepared.string())
            if fields != (0, 3, "echo ready", "echo go; mox_speedrun_start"):
                sys.exit(f"the countdown was prepared as {fields}")
            if next_of_kind(sock, 8).u8() != 1:
                sys.exit("the countdown was not started")
        print("both players joined and received the countdown")
    finally:
        server.kill()
        server.wait()


if __name__ == "__main__":
    main()
