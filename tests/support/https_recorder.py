#!/usr/bin/env python3
"""An HTTPS server on loopback that records every connection and request it receives.

Each line of the log is a JSON object: {"kind": "connection"} when a client connects, and for a
request its method, path, headers in the order received, body (base64) and whether the
X-Signature header is the HMAC-SHA256 of the body under the secret given on the command line,
computed here with Python's own hmac module. POST and GET are served alike. A path that starts with
/status/NNN/ is answered with status NNN; every other path with 200.
"""
import argparse
import base64
import hashlib
import hmac
import json
import re
import ssl
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

parser = argparse.ArgumentParser()
parser.add_argument("--port", type=int, required=True)
parser.add_argument("--cert", required=True)
parser.add_argument("--key", required=True)
parser.add_argument("--log", required=True)
parser.add_argument("--secret", required=True)
args = parser.parse_args()

log_lock = threading.Lock()


def record(entry):
    with log_lock, open(args.log, "a", encoding="utf-8") as log:
        log.write(json.dumps(entry) + "\n")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        self.record_and_answer(self.rfile.read(int(self.headers.get("Content-Length", "0"))))

    def do_GET(self):
        self.record_and_answer(b"")

    def record_and_answer(self, body):
        expected = hmac.new(args.secret.encode(), body, hashlib.sha256).hexdigest()
        record({
            "kind": "request",
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": base64.b64encode(body).decode(),
            "signatureValid": hmac.compare_digest(self.headers.get("X-Signature", ""), expected),
        })
        match = re.match(r"^/status/(\d{3})/", self.path)
        status = int(match.group(1)) if match else 200
        self.send_response(status)
        if status not in (204, 304) and status >= 200:
            self.send_header("Content-Length", "2")
            self.end_headers()
            self.wfile.write(b"{}")
        else:
            self.end_headers()

    def log_message(self, *_):
        pass


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def verify_request(self, request, client_address):
        record({"kind": "connection"})
        return True


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(args.cert, args.key)
server = Server(("127.0.0.1", args.port), Handler)
server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
