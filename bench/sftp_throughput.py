#!/usr/bin/env python3
"""SFTP throughput: the headless driver's sftp_download / sftp_upload against OpenSSH's `sftp`, same
server, same file, one run.

usage: sftp_throughput.py ENV_FILE HEADLESS_BINARY [MEGABYTES] [ROUNDS]
"""
import json
import os
import pwd
import subprocess
import sys
import tempfile
import time


def read_env(path):
    with open(path) as f:
        return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)


class Driver:
    def __init__(self, binary, env):
        self.home = tempfile.mkdtemp(prefix="tarvel-bench-")
        self.proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     env={**os.environ, "XDG_DATA_HOME": self.home})
        self.next_id = 0
        self.call("connect", {"config": {"id": "b", "host": "127.0.0.1", "port": int(env["SSHD_PORT"]),
                                         "username": env["USER"], "auth_type": "key",
                                         "private_key_path": env["KEY_ED25519"]}})

    def call(self, cmd, args):
        self.next_id += 1
        self.proc.stdin.write((json.dumps({"id": self.next_id, "cmd": cmd, "args": args}) + "\n").encode())
        self.proc.stdin.flush()
        while True:
            msg = json.loads(self.proc.stdout.readline())
            if msg.get("id") == self.next_id:
                if "err" in msg:
                    raise SystemExit(f"{cmd}: {msg['err']}")
                return msg.get("ok")

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def openssh_sftp(env, batch):
    subprocess.run(["sftp", "-q", "-b", "-", "-P", env["SSHD_PORT"], "-i", env["KEY_ED25519"],
                    "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                    "-o", "LogLevel=ERROR", f"{env['USER']}@127.0.0.1"], input=batch.encode(), check=True,
                   stdout=subprocess.DEVNULL)


def main():
    env = read_env(sys.argv[1])
    binary = sys.argv[2]
    size = int(float(sys.argv[3]) * 1e6) if len(sys.argv) > 3 else 500_000_000
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    user = pwd.getpwnam(env["USER"])
    remote_dir = os.path.join(user.pw_dir, f"bench-{os.getpid()}")
    os.makedirs(remote_dir, exist_ok=True)
    os.chown(remote_dir, user.pw_uid, user.pw_gid)
    local_dir = tempfile.mkdtemp(prefix="tarvel-bench-data-")
    source = os.path.join(local_dir, "source.bin")
    with open(source, "wb") as f:
        for _ in range(size // (1 << 20)):
            f.write(os.urandom(1 << 20))
        f.write(os.urandom(size % (1 << 20)))
    remote = os.path.join(remote_dir, "file.bin")
    back = os.path.join(local_dir, "back.bin")
    results = {"up": ([], []), "down": ([], [])}
    try:
        for r in range(rounds):
            d = Driver(binary, env)
            up = timed(lambda: d.call("sftp_upload", {"connId": "b", "localPath": source, "remotePath": remote}))
            down = timed(lambda: d.call("sftp_download", {"connId": "b", "remotePath": remote, "localPath": back}))
            d.close()
            ssh_up = timed(lambda: openssh_sftp(env, f"put {source} {remote}\n"))
            ssh_down = timed(lambda: openssh_sftp(env, f"get {remote} {back}\n"))
            for key, ours, theirs in (("up", up, ssh_up), ("down", down, ssh_down)):
                results[key][0].append(size / ours)
                results[key][1].append(size / theirs)
            print(f"round {r + 1}: upload {size / up / 1e6:.1f} vs sftp {size / ssh_up / 1e6:.1f} MB/s; "
                  f"download {size / down / 1e6:.1f} vs sftp {size / ssh_down / 1e6:.1f} MB/s")
        for key, name in (("down", "download"), ("up", "upload")):
            ours, theirs = max(results[key][0]), max(results[key][1])
            print(f"best {name}: headless {ours / 1e6:.1f} MB/s, sftp {theirs / 1e6:.1f} MB/s, ratio {ours / theirs:.2f}")
    finally:
        subprocess.run(["rm", "-rf", remote_dir, local_dir])


if __name__ == "__main__":
    main()
