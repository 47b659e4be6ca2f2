#!/usr/bin/python3
"""Stand-in game server of the sample game, on 127.0.0.1 only.

    game_server.py [--port N] [--key server_key.pem] [--schema sample.json]

Prints "PORT <n>" once it listens (port 0: an ephemeral one) and serves until
its standard input closes. Written apart from the client: its own frame
reader, RC4 and body codec, from the JSON schema (never the .pto file).

Frames: u16 length (4 + body), u32 command id, body; little-endian. The first
client frame is login_version in clear, carrying the RSA-encrypted session
key; the server answers login_version_ok in clear and from then on RC4s
everything both ways, each direction from a fresh state keyed with the
session key. chat is echoed to every logged-in client as chat_msg; echo comes
back as echo_back; burst asks for framing cases (1: two frames in one send,
2: one frame split across sends, 3: the largest frame, 4: close mid-frame,
5: a header whose length is below 4); where reports the hero's place on the
map (what: "enter", "walk" or "stop").

With --log FILE every login, chat line and place report is written there,
one line each ("login v1", "chat NAME: TEXT", "where enter 1001 300 300").
"""
import argparse
import json
import os
import socket
import struct
import sys
import threading
import time

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import padding

HERE = os.path.dirname(os.path.abspath(__file__))


class RC4:
    def __init__(self, key):
        s = list(range(256))
        j = 0
        for i in range(256):
            j = (j + s[i] + key[i % len(key)]) & 0xFF
            s[i], s[j] = s[j], s[i]
        self.s, self.i, self.j = s, 0, 0

    def run(self, data):
        s, i, j = self.s, self.i, self.j
        out = bytearray(len(data))
        for k, b in enumerate(data):
            i = (i + 1) & 0xFF
            j = (j + s[i]) & 0xFF
            s[i], s[j] = s[j], s[i]
            out[k] = b ^ s[(s[i] + s[j]) & 0xFF]
        self.i, self.j = i, j
        return bytes(out)


class Codec:
    """Bodies by schema: no tags, no names."""

    def __init__(self, schema):
        self.by_name = {}
        self.by_id = {}
        for m in schema["messages"]:
            root = m.get("root")
            if root is None:
                root = next(x["root"] for x in schema["messages"] if x["name"] == m["same_as"])
            msg = {"name": m["name"], "id": int(m["id"], 16), "root": root}
            self.by_name[m["name"]] = msg
            self.by_id[msg["id"]] = msg

    def encode(self, node, value):
        t = node["type"]
        if t == "number":
            f = float(value)
            if f == int(f) and -2147483647 < f < 2147483647:
                v = int(f)
                for width, fmt in ((1, "<b"), (2, "<h"), (4, "<i")):
                    lo, hi = -(1 << (8 * width - 1)), (1 << (8 * width - 1)) - 1
                    if lo <= v <= hi:
                        return bytes([width]) + struct.pack(fmt, v)
            return b"\x08" + struct.pack("<d", f)
        if t == "string":
            b = value.encode("utf-8") if isinstance(value, str) else bytes(value)
            if len(b) > 65535:
                raise ValueError("string too long")
            return struct.pack("<H", len(b)) + b
        if t == "array":
            inner = b"".join(self.encode(node["element"], v) for v in value)
            if len(inner) > 32767:
                raise ValueError("array too long")
            return struct.pack("<H", len(inner)) + inner
        return b"".join(self.encode(f, value[f["name"]]) for f in node.get("fields", []))

    def decode(self, node, data, pos):
        t = node["type"]
        if t == "number":
            width = data[pos]
            pos += 1
            fmt = {1: "<b", 2: "<h", 4: "<i"}.get(width, "<d")
            size = struct.calcsize(fmt)
            if pos + size > len(data):
                raise ValueError("short number")
            return struct.unpack_from(fmt, data, pos)[0], pos + size
        if t == "string":
            (n,) = struct.unpack_from("<H", data, pos)
            pos += 2
            if pos + n > len(data):
                raise ValueError("short string")
            return bytes(data[pos:pos + n]), pos + n
        if t == "array":
            (n,) = struct.unpack_from("<h", data, pos)
            pos += 2
            end = pos + n
            if n < 0 or end > len(data):
                raise ValueError("bad array")
            items = []
            while pos < end:
                v, pos = self.decode(node["element"], data[:end], pos)
                items.append(v)
            if pos != end:
                raise ValueError("array count")
            return items, pos
        out = {}
        for f in node.get("fields", []):
            out[f["name"]], pos = self.decode(f, data, pos)
        return out, pos


class Client:
    def __init__(self, server, sock):
        self.server, self.sock = server, sock
        self.send_rc4 = None
        self.recv_rc4 = None
        self.lock = threading.Lock()

    def frame(self, name, value):
        msg = self.server.codec.by_name[name]
        body = self.server.codec.encode(msg["root"], value)
        raw = struct.pack("<HI", 4 + len(body), msg["id"]) + body
        return self.send_rc4.run(raw) if self.send_rc4 else raw

    def send(self, data):
        with self.lock:
            self.sock.sendall(data)

    def recv_exact(self, n):
        got = b""
        while len(got) < n:
            part = self.sock.recv(n - len(got))
            if not part:
                raise ConnectionError("closed")
            got += part
        return got

    def serve(self):
        codec = self.server.codec
        try:
            while True:
                head = self.recv_exact(6)
                if self.recv_rc4:
                    head = self.recv_rc4.run(head)
                length, command = struct.unpack("<HI", head)
                if length < 4:
                    return
                body = self.recv_exact(length - 4)
                if self.recv_rc4:
                    body = self.recv_rc4.run(body)
                msg = codec.by_id.get(command)
                if msg is None:
                    continue
                value, _ = codec.decode(msg["root"], body, 0)
                self.handle(msg["name"], value)
        except (ConnectionError, OSError, ValueError, struct.error):
            pass
        finally:
            self.server.drop(self)
            self.sock.close()

    def handle(self, name, value):
        if name == "login_version":
            key = self.server.private_key.decrypt(value["key"], padding.PKCS1v15())
            self.send(self.frame("login_version_ok", {"result": 1, "motd": "welcome v%d" % value["version"]}))
            self.send_rc4 = RC4(key)
            self.recv_rc4 = RC4(key)
            self.server.join(self)
            self.server.log("login v%d" % value["version"])
        elif name == "chat":
            self.server.log("chat %s: %s" % (value["who"].decode("utf-8", "replace"),
                                             value["text"].decode("utf-8", "replace")))
            self.server.broadcast(value["who"], value["text"])
        elif name == "where":
            self.server.log("where %s %d %d %d" % (value["what"].decode("utf-8", "replace"), int(value["map"]),
                                                   int(value["x"]), int(value["y"])))
        elif name == "echo":
            self.send(self.frame("echo_back", value))
        elif name == "burst":
            self.burst(int(value["mode"]))

    def burst(self, mode):
        if mode == 1:
            self.send(self.frame("blob", {"data": b"first"}) + self.frame("blob", {"data": b"second"}))
        elif mode == 2:
            raw = self.frame("blob", {"data": b"split across reads"})
            for cut in (raw[:3], raw[3:10], raw[10:]):
                self.send(cut)
                time.sleep(0.15)
        elif mode == 3:
            # length field 0xFFFF: body 65531 = 2 + 65529
            self.send(self.frame("blob", {"data": bytes((k * 7) & 0xFF for k in range(65529))}))
        elif mode == 4:
            raw = self.frame("blob", {"data": b"never finished"})
            self.send(raw[: len(raw) // 2])
            time.sleep(0.1)
            self.sock.shutdown(socket.SHUT_RDWR)
        elif mode == 5:
            self.send(self.send_rc4.run(struct.pack("<HI", 2, 0x4002)))


class Server:
    def __init__(self, port, key_path, schema_path):
        with open(key_path, "rb") as f:
            self.private_key = serialization.load_pem_private_key(f.read(), password=None)
        with open(schema_path, encoding="utf-8") as f:
            self.codec = Codec(json.load(f))
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(16)
        self.clients = []
        self.lock = threading.Lock()
        self.seq = 0
        self.log_file = None

    def log(self, line):
        if self.log_file is None:
            return
        with self.lock:
            self.log_file.write(line + "\n")
            self.log_file.flush()

    def join(self, client):
        with self.lock:
            self.clients.append(client)

    def drop(self, client):
        with self.lock:
            if client in self.clients:
                self.clients.remove(client)

    def broadcast(self, who, text):
        with self.lock:
            self.seq += 1
            targets = list(self.clients)
            seq = self.seq
        for c in targets:
            try:
                c.send(c.frame("chat_msg", {"seq": seq, "who": who, "text": text}))
            except OSError:
                pass

    def accept_forever(self):
        while True:
            try:
                sock, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=Client(self, sock).serve, daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--key", default=os.path.join(HERE, "server_key.pem"))
    parser.add_argument("--schema", default=os.path.join(HERE, "..", "proto", "sample.json"))
    parser.add_argument("--log", help="file for the login, chat and place lines")
    args = parser.parse_args()
    server = Server(args.port, args.key, args.schema)
    if args.log:
        server.log_file = open(args.log, "a", encoding="utf-8")
    threading.Thread(target=server.accept_forever, daemon=True).start()
    print("PORT %d" % server.listener.getsockname()[1], flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
