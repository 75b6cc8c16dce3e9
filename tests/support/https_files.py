#!/usr/bin/env python3
"""A small HTTPS file server on 127.0.0.1 for the update tests: serves the files of one folder.

- GET with "Range: bytes=N-" answers 206 with the rest of the file (416 past its end).
- A file NAME.cut beside NAME holding "N K" makes the next K answers for NAME (K is 1 when left out)
  announce their whole length but send only N bytes of it and close the connection.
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
        with open(path, "rb") as f:
            data = f.read()
        start = 0
        match = re.match(r"^bytes=(\d+)-$", rng or "")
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
