#!/usr/bin/python3
"""Stand-in update server for the Vellmar client, on 127.0.0.1 only.

It serves one version of the game from a folder of loose files, with its own
implementation of the update formats (nothing of the client's code):

  <path>/init/version.ini                      the version file
  <path>/init/update_crc.txt.<sub>.7z          CRC list of every served file, packed
  <path>/init/ori_crc.txt.7z                   the same list (the full installation)
  <path>/init/deleted_crc.txt[.<sub>].7z       the deleted list (--deleted)
  <path>/<file>.<crc>.<size>.7z                a file, packed (28-byte "zip" header, zlib)
  <path>/<file>                                a file of an unpacked extension
  /first/<file>                                first-stage files (--first folder), plain
  /<full>/<file>                               every file plain (--full, default velltest/full)
  /myip.php                                    the caller's address
  /news.html                                   the launcher's news page: a link
        to "APP:hello/world" that the page follows itself once loaded, then
        the title "news shown"

CRC list lines are "path crc size" with backslashes and CR LF. Query strings
are ignored. Faults are switched at run time:

  /__fault?kind=K&match=TEXT&count=N&seconds=S   (TEXT is looked for in the
        request with its query) K: 404, truncate, badcrc, stall,
        fail_first (a 500 for the first N requests), empty, garbage, close,
        delay (S seconds, then the normal answer)
  /__list_line?line=TEXT    adds a raw line to the update and full lists
  /__lenient?on=1           answers packed names whatever CRC and size they carry
  /__clear                  removes every fault and added line
  /__reload                 reads the folders again
  /__redirect?to=URL        a 302 to URL; /__code?c=N answers status N;
  /__echo                   answers the request line's path as it came
  /__log                    the request paths served so far, one a line

Start: update_server.py --tree DIR --version N --sub S [--path P] [--first DIR]
[--deleted FILE] [--port 0]. The first line on standard output is "PORT <n>".
"""
import argparse
import http.server
import os
import re
import socket
import socketserver
import struct
import sys
import threading
import time
import urllib.parse
import zlib

NEWS_PAGE = (b"<!DOCTYPE html><html><head><meta charset='utf-8'><title>news</title></head>"
             b"<body style='margin:0;background:#00ff00'>"
             b"<a id='go' href='APP:hello/world'>start</a>"
             b"<script>window.onload = function () {"
             b" document.getElementById('go').click();"
             b" setTimeout(function () { document.title = 'news shown'; }, 200); };</script>"
             b"</body></html>")

UNPACKED = {"7z", "zip", "rar", "jpg", "png", "ini", "php"}


def pack_bytes(plain):
    """The compressed-file format: 28-byte header, then zlib data (type 3)."""
    data = zlib.compress(plain, 6)
    return struct.pack("<7I", 28, 0x0070697A, 0, 3, len(data), len(plain), 0) + data


def crc32(data):
    return zlib.crc32(data) & 0xFFFFFFFF


def walk(folder):
    files = {}
    if not folder or not os.path.isdir(folder):
        return files
    for root, _dirs, names in os.walk(folder):
        for n in names:
            full = os.path.join(root, n)
            rel = os.path.relpath(full, folder).replace(os.sep, "\\")
            with open(full, "rb") as f:
                files[rel] = f.read()
    return files


class State:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.faults = []
        self.extra_lines = []
        self.requests = []
        self.lenient = False
        self.reload()

    def reload(self):
        with self.lock:
            self.files = walk(self.args.tree)
            self.first = walk(self.args.first)
            self.deleted = b""
            if self.args.deleted and os.path.isfile(self.args.deleted):
                with open(self.args.deleted, "rb") as f:
                    self.deleted = f.read()
            self.by_url = {}
            for rel, data in self.files.items():
                url = rel.replace("\\", "/")
                ext = url.rsplit(".", 1)[1] if "." in url.rsplit("/", 1)[-1] else ""
                if ext in UNPACKED:
                    self.by_url[url] = (rel, False)
                self.by_url["%s.%d.%d.7z" % (url, crc32(data), len(data))] = (rel, True)

    def list_text(self):
        lines = ["%s %d %d\r\n" % (rel, crc32(d), len(d)) for rel, d in sorted(self.files.items())]
        lines += [l + "\r\n" for l in self.extra_lines]
        return "".join(lines).encode("utf-8", "surrogateescape")

    def take_fault(self, path):
        with self.lock:
            for f in self.faults:
                if f["match"] in path and f["count"] != 0:
                    if f["count"] > 0:
                        f["count"] -= 1
                    return f
        return None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def setup(self):
        super().setup()
        # Headers and body go out as separate writes: without this a kept-alive
        # connection waits for the delayed acknowledgement on every answer.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def send_body(self, code, body, fault=None):
        if fault and fault["kind"] == "badcrc" and body:
            pass  # applied before packing by the caller
        self.send_response(code)
        self.send_header("Content-Length", str(len(body)))
        page = body is NEWS_PAGE
        self.send_header("Content-Type", "text/html; charset=utf-8" if page else "application/octet-stream")
        self.end_headers()
        kind = fault["kind"] if fault else ""
        if kind == "truncate":
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        if kind == "stall":
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            time.sleep(fault["seconds"])
            self.close_connection = True
            return
        self.wfile.write(body)

    def do_GET(self):
        try:
            self.answer()
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True  # the client gave up: that is its right

    def answer(self):
        st = self.server.state
        parsed = urllib.parse.urlsplit(self.path)
        path = urllib.parse.unquote(parsed.path)
        query = urllib.parse.parse_qs(parsed.query)
        with st.lock:
            st.requests.append(self.path)
        if path.startswith("/__"):
            return self.control(path, query)
        fault = st.take_fault(self.path)
        if fault:
            k = fault["kind"]
            if k == "404":
                return self.send_body(404, b"not here")
            if k == "fail_first":
                return self.send_body(500, b"busy")
            if k == "close":
                self.close_connection = True
                self.connection.shutdown(2)
                return
            if k == "empty":
                return self.send_body(200, b"")
            if k == "delay":
                time.sleep(fault["seconds"])
                fault = None
            elif k == "garbage":
                return self.send_body(200, b"this is not a packed file at all")
        body = self.lookup(path, fault)
        if body is None:
            return self.send_body(404, b"not found")
        self.send_body(200, body, fault if fault and fault["kind"] in ("truncate", "stall") else None)

    def lookup(self, path, fault):
        st = self.server.state
        bad = fault is not None and fault["kind"] == "badcrc"

        def spoil(b):
            return (bytes([b[0] ^ 0xFF]) + b[1:]) if (bad and b) else (b + b"x" if bad else b)

        if path == "/myip.php":
            return self.client_address[0].encode()
        if path == "/news.html":
            return NEWS_PAGE
        if path.startswith("/first/"):
            rel = path[len("/first/"):].replace("/", "\\")
            with st.lock:
                data = st.first.get(rel)
            return None if data is None else spoil(data)
        full = "/" + st.args.full + "/" if st.args.full else None
        if full and path.startswith(full):
            # The game's background downloads: every file plain, by its path.
            rel = path[len(full):].replace("/", "\\")
            with st.lock:
                data = st.files.get(rel)
            return None if data is None else spoil(data)
        prefix = "/" + st.args.path + "/" if st.args.path else "/"
        if not path.startswith(prefix):
            return None
        rest = path[len(prefix):]
        sub = st.args.sub
        if rest == "init/version.ini":
            # After the first line: token 2 the main version, token 6 the
            # stamp; as an ini file, key "version" of section "Setting".
            text = "[Setting]\r\nmain_version %d .\r\nversion = %s\r\n" % (st.args.version, sub)
            return spoil(text.encode())
        if rest in ("init/update_crc.txt.%s.7z" % sub, "init/ori_crc.txt.7z"):
            with st.lock:
                return pack_bytes(spoil(st.list_text()))
        if rest in ("init/deleted_crc.txt.7z",) or (st.args.deleted_with_sub and rest == "init/deleted_crc.txt.%s.7z" % sub):
            with st.lock:
                return pack_bytes(spoil(st.deleted))
        with st.lock:
            hit = st.by_url.get(rest)
            if hit is None and st.lenient:
                # A careless server: answers a packed name whatever CRC and
                # size the request carries.
                m = re.match(r"^(.*)\.\d+\.\d+\.7z$", rest)
                rel = m.group(1).replace("/", "\\") if m else None
                if rel in st.files:
                    hit = (rel, True)
            if hit is None:
                return None
            rel, packed = hit
            data = spoil(st.files[rel])
        return pack_bytes(data) if packed else data

    def control(self, path, query):
        st = self.server.state
        if path == "/__fault":
            f = {
                "kind": query.get("kind", ["404"])[0],
                "match": query.get("match", [""])[0],
                "count": int(query.get("count", ["-1"])[0]),
                "seconds": float(query.get("seconds", ["30"])[0]),
            }
            with st.lock:
                st.faults.append(f)
            return self.send_body(200, b"ok")
        if path == "/__list_line":
            with st.lock:
                st.extra_lines.append(query.get("line", [""])[0])
            return self.send_body(200, b"ok")
        if path == "/__lenient":
            with st.lock:
                st.lenient = query.get("on", ["1"])[0] == "1"
            return self.send_body(200, b"ok")
        if path == "/__clear":
            with st.lock:
                st.faults = []
                st.extra_lines = []
            return self.send_body(200, b"ok")
        if path == "/__reload":
            st.reload()
            return self.send_body(200, b"ok")
        if path == "/__redirect":
            self.send_response(302)
            self.send_header("Location", query.get("to", ["/"])[0])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if path == "/__code":
            return self.send_body(int(query.get("c", ["500"])[0]), b"code")
        if path == "/__echo":
            return self.send_body(200, self.path.encode())
        if path == "/__log":
            with st.lock:
                text = "".join(r + "\n" for r in st.requests if not r.startswith("/__"))
            return self.send_body(200, text.encode())
        return self.send_body(404, b"no such control")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tree", required=True)
    ap.add_argument("--version", type=int, default=1)
    ap.add_argument("--sub", default="2026-12-01--00-00-00")
    ap.add_argument("--path", default="http_ftp_update")
    ap.add_argument("--first", default="")
    ap.add_argument("--full", default="velltest/full")
    ap.add_argument("--deleted", default="")
    ap.add_argument("--deleted-with-sub", action="store_true")
    ap.add_argument("--port", type=int, default=0)
    args = ap.parse_args()
    srv = Server(("127.0.0.1", args.port), Handler)
    srv.state = State(args)
    sys.stdout.write("PORT %d\n" % srv.server_address[1])
    sys.stdout.flush()
    try:
        srv.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
