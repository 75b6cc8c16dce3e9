#!/usr/bin/env python3
"""Terminal output throughput: the headless driver against `ssh -tt`, same server, same command, one run.

The remote prints about 200 MB through its pseudo-terminal. For the headless driver the figure is the
bytes of "data" events per second from the connect request to the "close" event; for OpenSSH it is
the bytes it writes per second over its whole run (connect included, output to a pipe).

usage: terminal_throughput.py ENV_FILE HEADLESS_BINARY [MEGABYTES] [ROUNDS]
"""
import json
import os
import subprocess
import sys
import tempfile
import time

LINE = "0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456"


def read_env(path):
    with open(path) as f:
        return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)


def remote_command(size):
    return f"yes {LINE} | head -c {size}"


def run_headless(binary, env, size):
    home = tempfile.mkdtemp(prefix="tarvel-bench-")
    proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            env={**os.environ, "XDG_DATA_HOME": home}, bufsize=1 << 20)
    config = {"id": "b", "host": "127.0.0.1", "port": int(env["SSHD_PORT"]), "username": env["USER"],
              "auth_type": "key", "private_key_path": env["KEY_ED25519"]}
    start = time.perf_counter()
    send = lambda obj: (proc.stdin.write((json.dumps(obj) + "\n").encode()), proc.stdin.flush())
    send({"id": 1, "cmd": "connect", "args": {"config": config}})
    received = 0
    for raw in proc.stdout:
        msg = json.loads(raw)
        if msg.get("id") == 1:
            if "err" in msg:
                raise SystemExit("connect failed: " + msg["err"])
            send({"id": 2, "cmd": "send_input", "args": {"id": "b", "data": f"{remote_command(size)}; exit\r"}})
        payload = msg.get("payload") or {}
        if payload.get("type") == "data":
            received += len(payload["data"].encode())
        elif payload.get("type") in ("close", "error"):
            break
    elapsed = time.perf_counter() - start
    proc.stdin.close()
    _, _, usage = os.wait4(proc.pid, 0)
    proc.returncode = 0
    return received, elapsed, usage.ru_utime + usage.ru_stime


def run_openssh(env, size):
    cmd = ["ssh", "-tt", "-p", env["SSHD_PORT"], "-i", env["KEY_ED25519"], "-o", "BatchMode=yes",
           "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR",
           f"{env['USER']}@127.0.0.1", remote_command(size)]
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, bufsize=1 << 20)
    received = 0
    while chunk := proc.stdout.read1(1 << 20):
        received += len(chunk)
    proc.wait()
    return received, time.perf_counter() - start


def main():
    env = read_env(sys.argv[1])
    binary = sys.argv[2]
    size = int(float(sys.argv[3]) * 1e6) if len(sys.argv) > 3 else 200_000_000
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    ours, theirs, cpus = [], [], []
    for r in range(rounds):
        b, t, cpu = run_headless(binary, env, size)
        ours.append(b / t)
        cpus.append(cpu / (b / 1e6) * 1000)
        b2, t2 = run_openssh(env, size)
        theirs.append(b2 / t2)
        print(f"round {r + 1}: headless {b / 1e6:.1f} MB in {t:.2f} s = {b / t / 1e6:.1f} MB/s "
              f"({cpus[-1]:.1f} ms CPU per MB); "
              f"ssh -tt {b2 / 1e6:.1f} MB in {t2:.2f} s = {b2 / t2 / 1e6:.1f} MB/s")
    best_ours, best_theirs = max(ours), max(theirs)
    print(f"best: headless {best_ours / 1e6:.1f} MB/s, ssh -tt {best_theirs / 1e6:.1f} MB/s, "
          f"ratio {best_ours / best_theirs:.2f}; headless CPU {min(cpus):.1f} ms per MB at best")


if __name__ == "__main__":
    main()
