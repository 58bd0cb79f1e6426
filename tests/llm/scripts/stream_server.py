#!/usr/bin/env python3
"""Serves a recorded chat stream the way a provider's server sends it.

Usage: stream_server.py <stream file> <port file>

Listens on 127.0.0.1 (a free port, written to <port file> once it listens).
Every POST gets the recorded stream with status 200 as a chunked
text/event-stream body, cut into pieces of random size (1 byte to 4 KiB),
each written and flushed on its own. Request n (from 0) uses the random seed
n, and odd requests send CRLF line ends in place of LF.
"""
import http.server
import os
import random
import socket
import sys
import threading

stream = open(sys.argv[1], "rb").read()
counter = 0
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        global counter
        with lock:
            n = counter
            counter += 1
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        body = stream.replace(b"\n", b"\r\n") if n % 2 else stream
        rng = random.Random(n)
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream; charset=utf-8")
        self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Connection", "close")
        self.end_headers()
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        at = 0
        while at < len(body):
            piece = body[at:at + rng.randint(1, 4096)]
            at += len(piece)
            self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.flush()
        self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(sys.argv[2] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(sys.argv[2] + ".tmp", sys.argv[2])
server.serve_forever()
