#!/usr/bin/env python3
"""A ghost server for the tests, written apart from the plugin.

It speaks the ghost-server protocol: TCP frames (a big-endian uint32 length, then the payload) and
UDP datagrams (one payload each) on the same port number. It answers JOIN and PING, relays what
players send to the other players, plays a timed script of messages (raw, hostile bytes too), and
logs every message it receives as JSON, with any bytes its kind leaves unread.

The tests reach it through a launcher: a control connection on loopback asks for a fresh server
(with its script), later for its log, and its closing stops that server.

    ghost_server.py --launcher --port-file F [--detach]   start the launcher, its port in F
    ghost_server.py --stop --port-file F                  stop the launcher

A group of players can also run it as their own server, which relays until it is stopped (Ctrl-C):

    ghost_server.py --serve [--host ADDRESS] [--port PORT]

It prints the address and port it listens on, then reads commands on its standard input, one a line:
"countdown SECONDS [BEFORE [AFTER]]" starts a countdown of that many seconds for every player, who
runs the console commands BEFORE when it starts and AFTER when it ends (quote each with "...").

Control lines (JSON, one per line): {"cmd": "start", "script": [...], "options": {...}} answers
{"port": N}; {"cmd": "log"} answers the log as one JSON line; {"cmd": "stop"} stops that server.

Script actions, each at "at_ms" milliseconds after the first player joined (or after the start
with "from": "start"), sent to player "to" (an id, or "all"):
  {"send": [kind, id, [type, value]...], "via": "tcp" | "udp" | "udp_other"}
      fields typed "u8", "u16", "u32", "f32", "str", "pose" (six floats), "raw" (hex bytes);
      "udp_other" sends from another socket, so from another port than the server's
  {"frame_hex": "..."}        a frame around these payload bytes
  {"stream_hex": "..."}       these bytes as they are, into the TCP stream (no framing)
  {"close": true}             close that player's TCP connection
  {"server_stop": true}       SERVER_STOP to every player, then close every connection
Options: "no_join_reply" (accept and stay silent), "join_reply_hex" (this payload as the reply),
"join_reply_after_ms" (the reply comes that long after the join request), "relay" (default true).

Hostile modes, off unless a test asks for one (players may run this server for their group):
  "flood": {"kind": "chat" | "join" | "keep_alive", "seconds": S}
      from the join reply on, for S seconds, as fast as the player's socket takes them: chat lines
      from one peer (announced first), JOINs of new players on another map, or KEEP_ALIVEs (each
      asks for a reply by TCP)
  "stop_reading": true
      after the join reply the player's socket is never read again (its receive buffer is small),
      as a server that has hung
  "slow_reader": {"bytes": N, "every_ms": M}
      after the join reply the player's socket is read N bytes every M milliseconds (its receive
      buffer is small), as a server that keeps taking a little
"""

import argparse
import json
import os
import selectors
import shlex
import socket
import struct
import sys
import threading
import time

FLOOD_PEER = 7
FLOOD_BATCH = 256
STOPPED_READER_BUFFER = 4096

KINDS = {1: "PING", 2: "JOIN", 3: "LEAVE", 4: "SERVER_STOP", 5: "LEVEL_CHANGE", 6: "KEEP_ALIVE",
         7: "CHAT", 8: "COUNTDOWN", 9: "POSE", 10: "RUN_FINISHED", 11: "MODEL_CHANGE"}
MAX_FRAME = 1 << 20
LAUNCHER_LIFETIME = 3600
SERVER_LIFETIME = 600


class Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, count):
        if count > len(self.data) - self.at:
            raise ValueError("short")
        part = self.data[self.at:self.at + count]
        self.at += count
        return part

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack(">H", self.take(2))[0]

    def u32(self):
        return struct.unpack(">I", self.take(4))[0]

    def f32(self):
        return struct.unpack("<f", self.take(4))[0]

    def string(self):
        return self.take(self.u32()).decode("utf-8", "replace")

    def pose(self):
        return [self.f32() for _ in range(6)]

    def unread(self):
        return self.data[self.at:].hex()


# The fields each kind carries from a client, after the kind (and the id, for all but JOIN).
CLIENT_FIELDS = {
    1: [], 3: [], 5: [("map", "string"), ("split", "u32"), ("total", "u32")],
    6: [("token", "u32")], 7: [("text", "string")], 8: [("step", "u8")], 9: [("pose", "pose")],
    10: [("text", "string")], 11: [("model", "string")],
}
JOIN_FIELDS = [("udp_port", "u16"), ("name", "string"), ("pose", "pose"), ("model", "string"),
               ("map", "string"), ("tcp_only", "u8")]


def decode(payload):
    reader = Reader(payload)
    entry = {}
    try:
        kind = reader.u8()
        entry["kind"] = KINDS.get(kind, kind)
        fields = JOIN_FIELDS if kind == 2 else [("id", "u32")] + CLIENT_FIELDS.get(kind, [])
        for name, kind_of in fields:
            entry[name] = getattr(reader, kind_of)()
    except ValueError:
        entry["short"] = True
    entry["unread"] = reader.unread()
    return entry


def encode_field(kind, value):
    if kind == "u8":
        return struct.pack(">B", value)
    if kind == "u16":
        return struct.pack(">H", value)
    if kind == "u32":
        return struct.pack(">I", value & 0xFFFFFFFF)
    if kind == "f32":
        return struct.pack("<f", float(value))
    if kind == "str":
        data = value.encode("utf-8")
        return struct.pack(">I", len(data)) + data
    if kind == "pose":
        return b"".join(struct.pack("<f", float(v)) for v in value)
    if kind == "raw":
        return bytes.fromhex(value)
    raise ValueError(kind)


def message(kind, player_id, *fields):
    return struct.pack(">BI", kind, player_id) + b"".join(encode_field(k, v) for k, v in fields)


def frame(payload):
    return struct.pack(">I", len(payload)) + payload


class Player:
    def __init__(self, sock, address):
        self.sock = sock
        self.address = address
        self.buffer = b""
        self.id = None
        self.name = ""
        self.pose = [0.0] * 6
        self.model = ""
        self.map = ""
        self.udp_port = 0
        self.tcp_only = False
        self.stopped_reading = False


class GhostServer:
    def __init__(self, script, options, host="127.0.0.1", port=0, lifetime=SERVER_LIFETIME):
        self.script = sorted(script, key=lambda action: action.get("at_ms", 0))
        self.options = options
        self.log = []
        self.players = []
        self.next_id = 1
        self.started = time.monotonic()
        self.first_join = None
        self.stopping = threading.Event()
        self.lock = threading.Lock()
        self.flooded = None
        self.lifetime = lifetime
        self.tcp, self.udp = self.bind(host, port)
        self.other_udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.other_udp.bind((host, 0))
        self.port = self.tcp.getsockname()[1]
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def bind(self, host, port):
        # TCP and UDP share the port number: a free one is searched for unless the port is given
        for _ in range(1 if port else 100):
            tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            if self.options.get("stop_reading") or "slow_reader" in self.options:
                # accepted sockets inherit it: the client's sends fill the window soon
                tcp.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, STOPPED_READER_BUFFER)
            tcp.bind((host, port))
            udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                udp.bind((host, tcp.getsockname()[1]))
            except OSError:
                tcp.close()
                udp.close()
                continue
            tcp.listen(8)
            return tcp, udp
        raise RuntimeError("no port free for both TCP and UDP")

    def record(self, player, via, payload):
        entry = decode(payload)
        entry["from"] = player.id if player is not None else None
        entry["via"] = via
        entry["ms"] = int((time.monotonic() - self.started) * 1000)
        with self.lock:
            self.log.append(entry)
        return entry

    def send_tcp(self, player, data):
        try:
            player.sock.sendall(data)
        except OSError:
            pass

    def send_udp(self, player, payload, sock=None):
        if player.udp_port:
            (sock or self.udp).sendto(payload, (player.address[0], player.udp_port))

    def others(self, player):
        return [p for p in self.players if p is not player and p.id is not None]

    def relay(self, player, payload, by_udp=False):
        if not self.options.get("relay", True):
            return
        for other in self.others(player):
            if by_udp and not other.tcp_only:
                self.send_udp(other, payload)
            else:
                self.send_tcp(other, frame(payload))

    def join(self, player, entry):
        player.id = self.next_id
        self.next_id += 1
        player.name, player.pose = entry.get("name", ""), entry.get("pose", [0.0] * 6)
        player.model, player.map = entry.get("model", ""), entry.get("map", "")
        player.udp_port, player.tcp_only = entry.get("udp_port", 0), bool(entry.get("tcp_only", 0))
        if self.first_join is None:
            self.first_join = time.monotonic()
        if self.options.get("no_join_reply"):
            return
        if "join_reply_after_ms" in self.options:
            at_ms = int((time.monotonic() - self.first_join) * 1000) + self.options["join_reply_after_ms"]
            with self.lock:
                self.script.append({"at_ms": at_ms, "welcome": player.id})
                self.script.sort(key=lambda action: action.get("at_ms", 0))
            return
        self.welcome(player)

    def welcome(self, player):
        """The join reply, the other players told of the new one, and the hostile modes asked for."""
        if "join_reply_hex" in self.options:
            self.send_tcp(player, frame(bytes.fromhex(self.options["join_reply_hex"])))
            return
        others = self.others(player)
        reply = struct.pack(">II", player.id, len(others))
        for other in others:
            reply += struct.pack(">I", other.id) + encode_field("str", other.name) + \
                encode_field("pose", other.pose) + encode_field("str", other.model) + \
                encode_field("str", other.map)
        self.send_tcp(player, frame(reply))
        announce = message(2, player.id, ("str", player.name), ("pose", player.pose),
                           ("str", player.model), ("str", player.map))
        for other in others:
            self.send_tcp(other, frame(announce))
        if self.options.get("stop_reading") or "slow_reader" in self.options:
            self.selector.unregister(player.sock)
            player.stopped_reading = True
        if "slow_reader" in self.options:
            threading.Thread(target=self.read_slowly, args=(player, self.options["slow_reader"]),
                             daemon=True).start()
        if "flood" in self.options:
            threading.Thread(target=self.flood, args=(player, self.options["flood"]), daemon=True).start()

    def flood(self, player, flood):
        """Sends one kind of message to the player for a while, as fast as its socket takes them."""
        end = time.monotonic() + flood.get("seconds", 5)
        if flood["kind"] == "chat":
            self.send_tcp(player, frame(message(2, FLOOD_PEER, ("str", "Flooder"), ("pose", [0.0] * 6),
                                                ("str", ""), ("str", "sp_a2_flood"))))
        sent = 0
        while time.monotonic() < end and not self.stopping.is_set():
            batch = b""
            for _ in range(FLOOD_BATCH):
                sent += 1
                if flood["kind"] == "chat":
                    payload = message(7, FLOOD_PEER, ("str", "flood line %d" % sent))
                elif flood["kind"] == "keep_alive":
                    payload = message(6, 0, ("u32", sent))
                else:
                    payload = message(2, 1000 + sent, ("str", "joiner %d" % sent), ("pose", [0.0] * 6),
                                      ("str", ""), ("str", "sp_a2_flood"))
                batch += frame(payload)
            try:
                player.sock.sendall(batch)
            except OSError:
                return
        with self.lock:
            self.flooded = sent

    def read_slowly(self, player, slow):
        """Takes a little of what the player sends, now and then, until the player closes."""
        while not self.stopping.is_set():
            time.sleep(slow["every_ms"] / 1000)
            try:
                if not player.sock.recv(slow["bytes"]):
                    return
            except OSError:
                return

    def handle(self, player, payload, via):
        entry = self.record(player, via, payload)
        kind = payload[0] if payload else 0
        if kind == 2 and player.id is None and not entry.get("short"):
            self.join(player, entry)
        elif player.id is None or entry.get("short"):
            return
        elif kind == 1:
            self.send_tcp(player, frame(message(1, player.id)))
        elif kind == 3:
            self.relay(player, message(3, player.id))
        elif kind == 9:
            player.pose = entry["pose"]
            self.relay(player, payload, by_udp=True)
        elif kind == 5:
            player.map = entry["map"]
            self.relay(player, payload)
        elif kind in (7, 10, 11):
            if kind == 11:
                player.model = entry["model"]
            self.relay(player, payload)

    def read_tcp(self, player):
        try:
            data = player.sock.recv(65536)
        except OSError:
            data = b""
        if not data:
            self.drop(player)
            return
        player.buffer += data
        while len(player.buffer) >= 4:
            size = struct.unpack(">I", player.buffer[:4])[0]
            if size > MAX_FRAME:
                self.drop(player)
                return
            if len(player.buffer) < 4 + size:
                break
            payload, player.buffer = player.buffer[4:4 + size], player.buffer[4 + size:]
            self.handle(player, payload, "tcp")

    def read_udp(self):
        try:
            payload, address = self.udp.recvfrom(65536)
        except OSError:
            return
        player = next((p for p in self.players if p.udp_port == address[1]), None)
        self.record(player, "udp", payload)
        if player is not None and payload and payload[0] == 9 and len(payload) >= 29:
            player.pose = list(struct.unpack("<6f", payload[5:29]))
            self.relay(player, payload, by_udp=True)

    def drop(self, player):
        if player in self.players:
            self.players.remove(player)
            if not player.stopped_reading:
                self.selector.unregister(player.sock)
            player.sock.close()
            if player.id is not None:
                self.relay(player, message(3, player.id))

    def targets(self, action):
        to = action.get("to", "all")
        return [p for p in self.players if p.id is not None and (to == "all" or p.id == to)]

    def act(self, action):
        if "welcome" in action:
            for player in self.players:
                if player.id == action["welcome"]:
                    self.welcome(player)
            return
        if action.get("server_stop"):
            for player in list(self.players):
                self.send_tcp(player, frame(message(4, 0)))
                self.drop(player)
            return
        for player in self.targets(action):
            if "send" in action:
                kind, player_id, *fields = action["send"]
                payload = message(kind, player_id, *[tuple(f) for f in fields])
                via = action.get("via", "tcp")
                if via == "tcp":
                    self.send_tcp(player, frame(payload))
                else:
                    self.send_udp(player, payload, self.other_udp if via == "udp_other" else None)
            elif "frame_hex" in action:
                self.send_tcp(player, frame(bytes.fromhex(action["frame_hex"])))
            elif "stream_hex" in action:
                self.send_tcp(player, bytes.fromhex(action["stream_hex"]))
            elif action.get("close"):
                self.drop(player)

    def due_actions(self):
        now = time.monotonic()
        while True:
            with self.lock:
                action = self.script[0] if self.script else None
                base = self.started if action and action.get("from") == "start" else self.first_join
                if action is None or base is None or now < base + action.get("at_ms", 0) / 1000:
                    return
                self.script.pop(0)
            self.act(action)

    def countdown(self, seconds, before="", after=""):
        """Prepares a countdown on every player (step 0) and starts it (step 1) a second later, once
        the players have acknowledged it."""
        at_ms = int((time.monotonic() - self.started) * 1000)
        prepare = [8, 0, ["u8", 0], ["u32", seconds], ["str", before], ["str", after]]
        with self.lock:
            self.script.append({"from": "start", "at_ms": at_ms, "send": prepare})
            self.script.append({"from": "start", "at_ms": at_ms + 1000, "send": [8, 0, ["u8", 1]]})
            self.script.sort(key=lambda action: action.get("at_ms", 0))

    def run(self):
        self.selector = selectors.DefaultSelector()
        self.selector.register(self.tcp, selectors.EVENT_READ, "listen")
        self.selector.register(self.udp, selectors.EVENT_READ, "udp")
        end = time.monotonic() + self.lifetime
        while not self.stopping.is_set() and time.monotonic() < end:
            for key, _ in self.selector.select(timeout=0.01):
                if key.data == "listen":
                    sock, address = self.tcp.accept()
                    player = Player(sock, address)
                    self.players.append(player)
                    self.selector.register(sock, selectors.EVENT_READ, player)
                elif key.data == "udp":
                    self.read_udp()
                else:
                    self.read_tcp(key.data)
            self.due_actions()
        for player in list(self.players):
            player.sock.close()
        for sock in (self.tcp, self.udp, self.other_udp):
            sock.close()

    def stop(self):
        self.stopping.set()
        self.thread.join(timeout=5)


def serve_control(connection):
    server = None
    stream = connection.makefile("rwb")
    try:
        for line in stream:
            request = json.loads(line)
            if request["cmd"] == "start":
                server = GhostServer(request.get("script", []), request.get("options", {}))
                reply = {"port": server.port}
            elif request["cmd"] == "log" and server is not None:
                with server.lock:
                    reply = {"log": list(server.log), "flooded": server.flooded}
            elif request["cmd"] == "stop":
                break
            else:
                reply = {"error": "unknown request"}
            stream.write((json.dumps(reply) + "\n").encode())
            stream.flush()
    except (OSError, ValueError, KeyError):
        pass
    finally:
        if server is not None:
            server.stop()
        connection.close()


def read_port_file(port_file):
    try:
        with open(port_file) as text:
            return text.read().strip()
    except OSError:
        return None


def run_launcher(port_file):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    listener.settimeout(1.0)
    with open(port_file + ".tmp", "w") as out:
        out.write(str(listener.getsockname()[1]))
    os.replace(port_file + ".tmp", port_file)
    end = time.monotonic() + LAUNCHER_LIFETIME
    own = str(listener.getsockname()[1])
    while time.monotonic() < end and read_port_file(port_file) == own:
        try:
            connection, _ = listener.accept()
        except socket.timeout:
            continue
        connection.settimeout(None)
        threading.Thread(target=serve_control, args=(connection,), daemon=True).start()
    listener.close()


def serve(host, port):
    server = GhostServer([], {}, host, port, lifetime=float("inf"))
    print(f"ghost server listening on {host}:{server.port}", flush=True)
    try:
        for line in sys.stdin:
            words = shlex.split(line)
            if len(words) in (2, 3, 4) and words[0] == "countdown" and words[1].isdigit():
                server.countdown(int(words[1]), *words[2:])
                print(f"countdown of {words[1]} s sent", flush=True)
            elif words:
                print('commands: countdown SECONDS ["BEFORE" ["AFTER"]]', flush=True)
        server.thread.join()
    except KeyboardInterrupt:
        pass
    server.stop()
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", action="store_true")
    parser.add_argument("--detach", action="store_true")
    parser.add_argument("--stop", action="store_true")
    parser.add_argument("--port-file")
    parser.add_argument("--serve", action="store_true")
    parser.add_argument("--host", default="0.0.0.0")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    if args.serve:
        return serve(args.host, args.port)
    if args.port_file is None:
        parser.error("--launcher and --stop need --port-file")
    if args.stop:
        # the launcher watches its port file and ends within a second once it is gone or another's
        if os.path.exists(args.port_file):
            os.remove(args.port_file)
        return 0
    if not args.launcher:
        parser.error("--launcher or --stop")
    if os.path.exists(args.port_file):
        os.remove(args.port_file)
    if args.detach and os.fork() != 0:
        deadline = time.monotonic() + 20
        while not os.path.exists(args.port_file) and time.monotonic() < deadline:
            time.sleep(0.05)
        return 0 if os.path.exists(args.port_file) else 1
    if args.detach:
        os.setsid()
        devnull = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(devnull, fd)
    run_launcher(args.port_file)
    return 0


if __name__ == "__main__":
    sys.exit(main())
