#!/usr/bin/python3
"""An SSH server of another implementation (Debian's python3-asyncssh) for the test suite.

Logs the test user in with the password or an authorized key and gives each session a real shell
on a pseudo-terminal, run as that user. asyncssh 2.10 lists each signature algorithm in its
server-sig-algs more than once, which clients must survive. Listens on 127.0.0.1 only.
"""
import argparse
import asyncio
import fcntl
import os
import pty
import struct
import termios

import asyncssh


class Server(asyncssh.SSHServer):
    def __init__(self, user, password):
        self.user = user
        self.password = password

    def begin_auth(self, username):
        return True

    def password_auth_supported(self):
        return True

    def validate_password(self, username, password):
        return username == self.user and password == self.password


async def run_shell(process, user):
    master, slave = pty.openpty()
    cols, rows, _, _ = process.get_terminal_size() or (80, 24, 0, 0)
    fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", rows or 24, cols or 80, 0, 0))
    env = {"TERM": process.get_terminal_type() or "xterm-256color", "PATH": "/usr/bin:/bin", "PS1": "$ "}
    child = await asyncio.create_subprocess_exec(
        "/usr/sbin/runuser", "-u", user, "--", "/bin/bash", "--norc", "--noprofile",
        *(["-c", process.command] if process.command else ["-i"]),
        stdin=slave, stdout=slave, stderr=slave, start_new_session=True, env=env,
        preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
    os.close(slave)
    loop = asyncio.get_running_loop()
    done = loop.create_future()

    def from_shell():
        try:
            data = os.read(master, 65536)
        except OSError:
            data = b""
        if not data:
            loop.remove_reader(master)
            if not done.done():
                done.set_result(None)
            return
        process.stdout.write(data)

    loop.add_reader(master, from_shell)

    async def to_shell():
        while True:
            try:
                data = await process.stdin.read(65536)
            except asyncssh.TerminalSizeChanged as change:
                fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", change.height, change.width, 0, 0))
                continue
            except (asyncssh.BreakReceived, asyncssh.SignalReceived):
                continue
            if not data:
                break
            view = memoryview(data)
            while view:
                try:
                    n = os.write(master, view)
                    view = view[n:]
                except BlockingIOError:
                    await asyncio.sleep(0.01)

    writer = asyncio.ensure_future(to_shell())
    await done
    writer.cancel()
    status = await child.wait()
    os.close(master)
    process.exit(status if status >= 0 else 1)


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--user", required=True)
    ap.add_argument("--password-file", required=True)
    ap.add_argument("--authorized-keys", required=True)
    ap.add_argument("--host-key", required=True)
    args = ap.parse_args()
    with open(args.password_file) as f:
        password = f.read().strip()
    await asyncssh.create_server(
        lambda: Server(args.user, password), "127.0.0.1", args.port,
        server_host_keys=[args.host_key], authorized_client_keys=args.authorized_keys,
        process_factory=lambda process: run_shell(process, args.user),
        encoding=None, line_editor=False)
    await asyncio.Event().wait()


if __name__ == "__main__":
    asyncio.run(main())
