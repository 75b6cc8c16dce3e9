#!/usr/bin/env python3
"""Many clients at once through one local forward: the headless driver's create_tunnel against `ssh -L`,
same server, side by side.

N clients connect at the same moment to one forward; a source on 127.0.0.1 sends each of them the same
few MB, which every client reads to the end and checks (length and CRC-32). Per N and per program the
table gives: clients served whole, wall time from the first connect to the last byte, aggregate MB/s
and the slowest client's MB/s, the program's peak RSS, its growth per client over the RSS before the
clients came, and descriptors and threads at their peak (sampled from /proc every 20 ms).

Both programs start with the descriptor soft limit a desktop session commonly hands out (1024 unless
NOFILE is given; the hard limit stays), so what a client costs in descriptors shows against it.
The source and the clients live in this process, which raises its own soft limit to the hard one.

usage: forward_clients.py ENV_FILE HEADLESS_BINARY [MB_PER_CLIENT] [N,N,...] [NOFILE]
"""
import multiprocessing
import os
import random
import resource
import selectors
import socket
import subprocess
import sys
import tempfile
import threading
import time
import zlib

from forward_throughput import free_port, headless_forward, read_env

PATTERN = random.Random(7).randbytes(1 << 20)
CLIENT_DEADLINE = 180  # seconds for one round of N clients


def expected_crc(size):
    crc, left = 0, size
    while left > 0:
        n = min(left, len(PATTERN))
        crc = zlib.crc32(PATTERN[:n], crc)
        left -= n
    return crc


def raise_own_nofile():
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def source_process(size, pipe):
    """Sends `size` bytes of PATTERN to every connection, all from one selector loop. The clients of a
    round are held until all N of them have arrived (or none came for 2 s), so all N are carried at once."""
    raise_own_nofile()
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(4096)
    server.setblocking(False)
    pipe.send(server.getsockname()[1])
    sel = selectors.DefaultSelector()
    sel.register(server, selectors.EVENT_READ, None)
    sel.register(pipe, selectors.EVENT_READ, "round")
    view = memoryview(PATTERN)
    expected, parked, last_accept = 0, [], time.monotonic()

    def release():
        for conn in parked:
            sel.register(conn, selectors.EVENT_WRITE, [0])
        parked.clear()

    while True:
        for key, _ in sel.select(timeout=0.2):
            if key.data == "round":
                expected = pipe.recv()
                continue
            if key.data is None:
                try:
                    conn, _ = server.accept()
                except OSError:
                    continue
                conn.setblocking(False)
                parked.append(conn)
                last_accept = time.monotonic()
                if len(parked) >= expected:
                    release()
                continue
            conn, state = key.fileobj, key.data
            sent = state[0]
            off = sent % len(PATTERN)
            try:
                n = conn.send(view[off:off + min(size - sent, len(PATTERN) - off)])
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                n = -1
            if n > 0:
                state[0] += n
            if n <= 0 or state[0] >= size:
                sel.unregister(conn)
                conn.close()
        if parked and time.monotonic() - last_accept > 2:
            release()


class Sampler(threading.Thread):
    """Peak RSS (VmHWM), descriptors and threads of one process, sampled until stopped."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.fds, self.threads, self.stop = pid, 0, 0, threading.Event()

    def status(self, field):
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        return 0

    def run(self):
        while not self.stop.is_set():
            try:
                self.fds = max(self.fds, len(os.listdir(f"/proc/{self.pid}/fd")))
                self.threads = max(self.threads, self.status("Threads"))
                self.peak_kb = self.status("VmHWM")
            except (FileNotFoundError, ProcessLookupError):
                return
            time.sleep(0.02)


def run_clients(port, n, size, crc):
    """N clients connect at once and read to the end; returns (served whole, wall s, slowest MB/s)."""
    sel = selectors.DefaultSelector()
    start = time.perf_counter()
    for _ in range(n):
        c = socket.socket()
        c.setblocking(False)
        c.connect_ex(("127.0.0.1", port))
        sel.register(c, selectors.EVENT_READ, [0, 0, time.perf_counter(), None])  # bytes, crc, t0, t1
    done, deadline = [], start + CLIENT_DEADLINE
    buf = bytearray(1 << 18)
    while len(done) < n and time.perf_counter() < deadline:
        for key, _ in sel.select(timeout=1):
            c, st = key.fileobj, key.data
            try:
                got = c.recv_into(buf)
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                got = 0  # refused or reset: the client ends short
            if got:
                st[0] += got
                st[1] = zlib.crc32(memoryview(buf)[:got], st[1])
                continue
            st[3] = time.perf_counter()
            sel.unregister(c)
            c.close()
            done.append(st)
    for key in list(sel.get_map().values()):
        key.fileobj.close()
    wall = time.perf_counter() - start
    whole = [st for st in done if st[0] == size and st[1] == crc]
    slowest = min((size / (st[3] - st[2]) for st in whole), default=0.0)
    # Ended early (refused, reset, short or wrong bytes) and still waiting at the deadline.
    return len(whole), wall, slowest, len(done) - len(whole), n - len(done)


def with_nofile(soft):
    def apply():
        _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(soft, hard), hard))
    return apply


def openssh_forward(env, target_port, nofile):
    listen = free_port()
    proc = subprocess.Popen(["ssh", "-N", "-p", env["SSHD_PORT"], "-i", env["KEY_ED25519"], "-o", "BatchMode=yes",
                             "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                             "-o", "LogLevel=ERROR", "-o", "ExitOnForwardFailure=yes",
                             "-L", f"127.0.0.1:{listen}:127.0.0.1:{target_port}", f"{env['USER']}@127.0.0.1"],
                            preexec_fn=with_nofile(nofile))
    deadline = time.time() + 15
    while True:  # ready once the listener answers
        try:
            socket.create_connection(("127.0.0.1", listen)).close()
            break
        except ConnectionRefusedError:
            if time.time() > deadline:
                raise SystemExit("ssh -L did not start listening")
            time.sleep(0.05)
    time.sleep(0.3)  # the probe's channel ends before the clients come
    return proc, listen


def measure(proc, port, n, size, crc, source):
    source.send(n)
    sampler = Sampler(proc.pid)
    time.sleep(0.2)
    base_kb = sampler.status("VmRSS")
    sampler.start()
    whole, wall, slowest, short, unfinished = run_clients(port, n, size, crc)
    source.send(0)  # stray connections (ssh's readiness probe) go straight through
    time.sleep(0.1)
    sampler.stop.set()
    sampler.join()
    return {"whole": whole, "short": short, "unfinished": unfinished, "wall": wall, "mbps": whole * size / wall / 1e6, "slowest": slowest / 1e6,
            "peak_mb": sampler.peak_kb / 1024, "per_client_kb": (sampler.peak_kb - base_kb) / n,
            "fds": sampler.fds, "threads": sampler.threads}


def refusals(home):
    count = 0
    for root, _, files in os.walk(home):
        for name in files:
            if name.endswith(".log") or "log" in root:
                with open(os.path.join(root, name), errors="replace") as f:
                    count += sum("refused a client" in line for line in f)
    return count


def row(name, n, m, extra=""):
    print(f"{n:>5} {name:<9} {m['whole']:>5}/{n:<5} {m['wall']:>7.2f} {m['mbps']:>8.1f} {m['slowest']:>8.2f} "
          f"{m['peak_mb']:>8.1f} {m['per_client_kb']:>8.1f} {m['fds']:>5} {m['threads']:>4} {m['short']:>5} "
          f"{m['unfinished']:>5}  {extra}", flush=True)


def main():
    env = read_env(sys.argv[1])
    binary = sys.argv[2]
    size = int(float(sys.argv[3]) * 1e6) if len(sys.argv) > 3 else 2_000_000
    counts = [int(x) for x in sys.argv[4].split(",")] if len(sys.argv) > 4 else [64, 256, 512, 1024]
    nofile = int(sys.argv[5]) if len(sys.argv) > 5 else 1024
    raise_own_nofile()
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    print(f"RLIMIT_NOFILE of both programs: soft {nofile}, hard {hard}; {size / 1e6:g} MB per client")
    parent, child = multiprocessing.Pipe()
    source = multiprocessing.Process(target=source_process, args=(size, child), daemon=True)
    source.start()
    source_port = parent.recv()
    crc = expected_crc(size)
    print("    N program   whole       wall s    MB/s  slowest  peak MB  KB/clnt   fds  thr short unfin")
    for n in counts:
        home = tempfile.mkdtemp(prefix="tarvel-bench-")
        proc, port = headless_forward(binary, env, source_port, home=home, preexec_fn=with_nofile(nofile))
        ours = measure(proc, port, n, size, crc, parent)
        proc.stdin.close()  # the driver exits at the end of its input
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
        row("headless", n, ours, f"refused (log): {refusals(home)}")
        proc, port = openssh_forward(env, source_port, nofile)
        theirs = measure(proc, port, n, size, crc, parent)
        proc.kill()
        proc.wait()
        row("ssh -L", n, theirs)
        if theirs["wall"] and theirs["peak_mb"]:
            print(f"{n:>5} ratio     wall {ours['wall'] / theirs['wall']:.2f}, peak RSS "
                  f"{ours['peak_mb'] / theirs['peak_mb']:.2f}", flush=True)
    source.terminate()


if __name__ == "__main__":
    main()
