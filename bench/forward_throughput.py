#!/usr/bin/env python3
"""Local forward throughput: the headless driver's create_tunnel against `ssh -L`, same server, one run.

A source on 127.0.0.1 sends about 500 MB to each client; the client reads it through the forward.
The figure is bytes per second from the client's connect to the end of the stream.

usage: forward_throughput.py ENV_FILE HEADLESS_BINARY [MEGABYTES] [ROUNDS]
"""
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time


def read_env(path):
    with open(path) as f:
        return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def start_source(size):
    chunk = os.urandom(1 << 20)
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(8)

    def serve(conn):
        left = size
        with conn:
            while left > 0:
                n = min(left, len(chunk))
                conn.sendall(chunk[:n])
                left -= n

    def accept():
        while True:
            try:
                conn, _ = server.accept()
            except OSError:
                return
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return server, server.getsockname()[1]


def pull(port, size):
    deadline = time.time() + 30
    while True:
        try:
            c = socket.create_connection(("127.0.0.1", port))
            break
        except ConnectionRefusedError:
            if time.time() > deadline:
                raise
            time.sleep(0.05)
    start = time.perf_counter()
    got = 0
    with c:
        while True:
            data = c.recv(1 << 20)
            if not data:
                break
            got += len(data)
    elapsed = time.perf_counter() - start
    if got != size:
        raise SystemExit(f"received {got} of {size} bytes")
    return got / elapsed


def headless_forward(binary, env, target_port, home=None, preexec_fn=None):
    """The headless driver connected to the test sshd with a local forward to target_port: (process, port)."""
    home = home or tempfile.mkdtemp(prefix="tarvel-bench-")
    proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, preexec_fn=preexec_fn,
                            env={**os.environ, "XDG_DATA_HOME": home})
    listen = free_port()
    config = {"id": "b", "host": "127.0.0.1", "port": int(env["SSHD_PORT"]), "username": env["USER"],
              "auth_type": "key", "private_key_path": env["KEY_ED25519"]}
    requests = [{"id": 1, "cmd": "connect", "args": {"config": config}},
                {"id": 2, "cmd": "create_tunnel", "args": {"connId": "b", "tunnelType": "local",
                                                           "listenHost": "127.0.0.1", "listenPort": listen,
                                                           "targetHost": "127.0.0.1", "targetPort": target_port}}]
    for req in requests:
        proc.stdin.write((json.dumps(req) + "\n").encode())
        proc.stdin.flush()
        while True:
            msg = json.loads(proc.stdout.readline())
            if msg.get("id") == req["id"]:
                if "err" in msg:
                    raise SystemExit(msg["err"])
                break
    return proc, listen


def openssh_forward(env, target_port):
    listen = free_port()
    proc = subprocess.Popen(["ssh", "-N", "-p", env["SSHD_PORT"], "-i", env["KEY_ED25519"], "-o", "BatchMode=yes",
                             "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                             "-o", "LogLevel=ERROR", "-L", f"127.0.0.1:{listen}:127.0.0.1:{target_port}",
                             f"{env['USER']}@127.0.0.1"])
    return proc, listen


def main():
    env = read_env(sys.argv[1])
    binary = sys.argv[2]
    size = int(float(sys.argv[3]) * 1e6) if len(sys.argv) > 3 else 500_000_000
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    source, source_port = start_source(size)
    ours, theirs = [], []
    for r in range(rounds):
        proc, port = headless_forward(binary, env, source_port)
        ours.append(pull(port, size))
        proc.stdin.close()  # the driver exits at the end of its input
        proc.wait(timeout=30)
        proc, port = openssh_forward(env, source_port)
        theirs.append(pull(port, size))
        proc.kill()
        print(f"round {r + 1}: headless {ours[-1] / 1e6:.1f} MB/s, ssh -L {theirs[-1] / 1e6:.1f} MB/s")
    print(f"best: headless {max(ours) / 1e6:.1f} MB/s, ssh -L {max(theirs) / 1e6:.1f} MB/s, "
          f"ratio {max(ours) / max(theirs):.2f}")
    source.close()


if __name__ == "__main__":
    main()
