#!/usr/bin/env python3
"""A small HTTPS file server on 127.0.0.1 for the update tests: serves the files of one folder.

- GET with "Range: bytes=N-" answers 206 with the rest of the file (416 past its end).
- A file NAME.cut beside NAME holding "N K" makes the next K answers for NAME (K is 1 when left out)
  announce their whole length but send only N bytes of it and close the connection.
- A file NAME.norange beside NAME makes every answer for NAME ignore Range: 200 and the whole file,
  as Python's stock file server does.
- A file NAME.fail holding "STATUS K" makes the next K answers for NAME (K is 1 when left out) that
  status with an HTML error page as body, for requests with or without Range.
- A file NAME.trickle holding "N" sends NAME's answers at N bytes a second (at most 120 s, then the
  connection closes).
- --rate limits every answer to that many bytes a second (for watching progress in the window).
- Every request is logged to --log as one JSON object: {"path": ..., "range": ...}.
The chosen port is written to --port-file once the server listens.
"""
import argparse
import json
import os
import re
import ssl
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

parser = argparse.ArgumentParser()
parser.add_argument("--root", required=True)
parser.add_argument("--cert", required=True)
parser.add_argument("--key", required=True)
parser.add_argument("--log", required=True)
parser.add_argument("--port-file", required=True)
parser.add_argument("--rate", type=int, default=0)
args = parser.parse_args()
log_lock = threading.Lock()


def take_count(control):
    """The first word of a control file "WORD K", used once of its K times; None without the file."""
    try:
        with open(control) as c:
            words = c.read().split()
    except FileNotFoundError:
        return None
    times = int(words[1]) if len(words) > 1 else 1
    if times > 1:
        with open(control, "w") as c:
            c.write(f"{words[0]} {times - 1}")
    else:
        os.remove(control)
    return words[0]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        name = os.path.basename(self.path.split("?")[0])
        path = os.path.join(args.root, name)
        rng = self.headers.get("Range")
        with log_lock, open(args.log, "a", encoding="utf-8") as log:
            log.write(json.dumps({"path": self.path, "range": rng}) + "\n")
        if not name or not os.path.isfile(path):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        fail = take_count(path + ".fail")
        if fail:
            page = f"<html><body><h1>{fail} Service Unavailable</h1>{'x' * 2000}</body></html>".encode()
            self.send_response(int(fail))
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(page)))
            self.end_headers()
            self.wfile.write(page)
            return
        with open(path, "rb") as f:
            data = f.read()
        start = 0
        match = re.match(r"^bytes=(\d+)-$", rng or "")
        if os.path.exists(path + ".norange"):
            match = None
        if match:
            start = int(match.group(1))
            if start >= len(data):
                self.send_response(416)
                self.send_header("Content-Range", f"bytes */{len(data)}")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.send_response(206)
            self.send_header("Content-Range", f"bytes {start}-{len(data) - 1}/{len(data)}")
        else:
            self.send_response(200)
        body = data[start:]
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if os.path.exists(path + ".trickle"):
            with open(path + ".trickle") as t:
                rate = max(1, int(t.read().split()[0]))
            ends = time.monotonic() + 120
            for i in range(0, len(body), rate):
                if time.monotonic() > ends:
                    break
                self.wfile.write(body[i:i + rate])
                self.wfile.flush()
                time.sleep(1)
            self.close_connection = True
            return
        cut_file = path + ".cut"
        if os.path.exists(cut_file):
            with open(cut_file) as c:
                numbers = c.read().split()
            keep, times = int(numbers[0]), int(numbers[1]) if len(numbers) > 1 else 1
            if times > 1:
                with open(cut_file, "w") as c:
                    c.write(f"{keep} {times - 1}")
            else:
                os.remove(cut_file)
            self.send_body(body[:keep])
            self.close_connection = True
            self.connection.shutdown(2)
            return
        self.send_body(body)

    def send_body(self, body):
        if args.rate <= 0:
            self.wfile.write(body)
            return
        chunk = max(1, args.rate // 20)
        for i in range(0, len(body), chunk):
            self.wfile.write(body[i:i + chunk])
            time.sleep(0.05)

    def log_message(self, *_):
        pass


class Server(ThreadingHTTPServer):
    daemon_threads = True


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(args.cert, args.key)
server = Server(("127.0.0.1", 0), Handler)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(args.port_file + ".tmp", "w") as p:
    p.write(str(server.server_address[1]))
os.rename(args.port_file + ".tmp", args.port_file)
server.serve_forever()
