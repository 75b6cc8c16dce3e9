#!/usr/bin/env python3
"""A reporting service on 127.0.0.1 that misbehaves, for the tests of the report commands' limits.

--mode mute:    accepts TCP connections and never speaks (not even TLS).
--mode silent:  completes TLS, reads the request and never answers.
--mode endless: answers 200 and then a body without end, as fast as the client takes it.

Each connection is logged to --log as one JSON object per event: {"event": "request", "path": ...}
once a request is read, and {"event": "gone", "sent": N} when an endless body's reader went away
after N body bytes. The chosen port is written to --port-file once the server listens. Run it under
`timeout`: it never stops by itself otherwise.
"""
import argparse
import json
import os
import socket
import ssl
import threading

parser = argparse.ArgumentParser()
parser.add_argument("--mode", choices=["mute", "silent", "endless"], required=True)
parser.add_argument("--cert", required=True)
parser.add_argument("--key", required=True)
parser.add_argument("--log", required=True)
parser.add_argument("--port-file", required=True)
args = parser.parse_args()
log_lock = threading.Lock()
held = []  # connections kept open on purpose


def record(entry):
    with log_lock, open(args.log, "a", encoding="utf-8") as log:
        log.write(json.dumps(entry) + "\n")


def read_request(conn):
    """The request line, headers and body (by its Content-Length); the path, or None."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value.strip())
    while len(body) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        body += chunk
    return lines[0].split(" ")[1] if len(lines[0].split(" ")) > 1 else ""


def serve(raw, context):
    if args.mode == "mute":
        held.append(raw)
        return
    try:
        conn = context.wrap_socket(raw, server_side=True)
        path = read_request(conn)
        record({"event": "request", "path": path})
        if args.mode == "silent":
            held.append(conn)
            return
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n")
        block = b"x" * 65536
        sent = 0
        try:
            while True:
                conn.sendall(block)
                sent += len(block)
        except (OSError, ssl.SSLError):
            record({"event": "gone", "sent": sent})
        conn.close()
    except (OSError, ssl.SSLError) as e:
        record({"event": "error", "text": str(e)})


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(args.cert, args.key)
listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(64)
with open(args.port_file + ".tmp", "w") as f:
    f.write(str(listener.getsockname()[1]))
os.rename(args.port_file + ".tmp", args.port_file)
while True:
    raw, _ = listener.accept()
    threading.Thread(target=serve, args=(raw, context), daemon=True).start()
