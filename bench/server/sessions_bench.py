#!/usr/bin/env python3
"""kelvo-api-server with a sessions file against the same server keeping its
sessions in memory only (--sessions "").

For each: the QR account first logs in as many times as an account keeps
sessions (so the file holds 1,000 lines, rewritten whole at each login), then
  - logins: LOGINS QR logins one after another; the time of the check that
    answers 803 (the one that opens the session and, with a file, waits for it
    to reach the disk), median and p99;
  - status checks (/login/status with the phone account's cookie, wrk at 50
    connections), alone and while a client logs in by QR code RATE times a
    second on each server (every login rewrites the file).
The two servers run side by side and wrk measures them in turn, ROUNDS
times, the order swapped each round; the ratio is taken round by round.
Goal: status checks with the file within 10% of those in memory, alone and
during logins (a status check never writes, and writes never hold one up).

Usage (from the repository, after building kelvo-api-server):
  python3 bench/server/sessions_bench.py [--build build] [--duration 2] [--rounds 7]
                                          [--logins 200] [--rate 20]
Needs wrk (scripts/packages/bench/server.txt).
"""

import argparse
import http.client
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

KEPT = 1000  # the sessions an account keeps (SessionStore::kPerAccount)


class Client:
    """Requests on one kept-alive connection, opened again when the server ends it."""

    def __init__(self, port):
        self.port = port
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)

    def get(self, path):
        for attempt in range(2):
            try:
                self.conn.request("GET", path)
                reply = self.conn.getresponse()
                body = reply.read()
                if reply.getheader("Connection", "").lower() == "close":
                    self.conn.close()
                    self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
                return json.loads(body)
            except (http.client.HTTPException, OSError):
                self.conn.close()
                self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
                if attempt:
                    raise


def qr_login(client):
    """A whole QR login: the cookie, and the seconds the 803 check took."""
    key = client.get("/login/qr/key")["data"]["unikey"]
    for _ in range(20):
        start = time.perf_counter()
        check = client.get("/login/qr/check?key=" + key)
        took = time.perf_counter() - start
        if check["code"] == 803:
            return check["cookie"], took
    raise RuntimeError("the QR login did not end in 803")


def run_wrk(port, cookie, duration):
    token = re.search(r"MUSIC_U=([0-9a-f]+)", cookie).group(1)
    out = subprocess.run(["wrk", "-t", "2", "-c", "50", "-d", f"{duration}s", "-H", f"Cookie: MUSIC_U={token}",
                          f"http://127.0.0.1:{port}/login/status?timestamp=1"],
                         capture_output=True, text=True, timeout=duration + 60).stdout
    rps = re.search(r"Requests/sec:\s+([\d.]+)", out)
    return float(rps.group(1)) if rps else 0.0


class Server:
    """One kelvo-api-server on the demo catalogue; its QR account filled to the bound."""

    def __init__(self, server, catalogue, sessions, logins):
        self.api = subprocess.Popen([server, "--catalogue", catalogue, "--port", "0", "--sessions", sessions],
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        said = self.api.stdout.readline()
        serving = re.search(r"^kelvo-api-server: serving .* at http://127\.0\.0\.1:(\d+)$", said.strip())
        if not serving:
            sys.exit("kelvo-api-server did not start: " + said + self.api.stdout.read())
        threading.Thread(target=self.api.stdout.read, daemon=True).start()
        self.port = int(serving.group(1))
        client = Client(self.port)
        for _ in range(KEPT):
            qr_login(client)
        self.login_ms = sorted(qr_login(client)[1] * 1000 for _ in range(logins))
        self.cookie = client.get("/login/cellphone?phone=13800000001&password=kelvo-demo-1")["cookie"]
        status = client.get("/login/status?timestamp=1&cookie=" + urllib.parse.quote(self.cookie))
        if not (status.get("data") or {}).get("account"):
            sys.exit("the measured cookie names no session")
        self.logins = 0

    def keep_logging_in(self, rate, stop):
        c = Client(self.port)
        next_at = time.monotonic()
        while not stop.is_set():
            qr_login(c)
            self.logins += 1
            next_at += 1 / rate
            stop.wait(max(0, next_at - time.monotonic()))

    def end(self):
        self.api.terminate()
        self.api.wait(10)


def paired_ratios(servers, duration, rounds):
    """wrk on each server in turn, the order swapped every round: req/s of each, file / memory per round."""
    rps = {name: [] for name in servers}
    ratios = []
    for r in range(rounds):
        order = list(servers) if r % 2 == 0 else list(reversed(list(servers)))
        got = {name: run_wrk(servers[name].port, servers[name].cookie, duration) for name in order}
        for name in servers:
            rps[name].append(got[name])
        ratios.append(got["file"] / got["memory"] if got["memory"] else float("nan"))
    return rps, ratios


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="the build folder (default: build)")
    parser.add_argument("--duration", type=int, default=2, help="seconds per wrk run (default: 2)")
    parser.add_argument("--rounds", type=int, default=7, help="paired wrk runs (default: 7)")
    parser.add_argument("--logins", type=int, default=200, help="logins timed one after another (default: 200)")
    parser.add_argument("--rate", type=float, default=20, help="logins a second during the status checks (default: 20)")
    args = parser.parse_args()
    server = os.path.join(args.build, "server", "kelvo-api-server")
    catalogue = os.path.join(args.build, "server", "demo-catalogue")
    if not shutil.which("wrk"):
        sys.exit("wrk is missing: install the packages of scripts/packages/bench/server.txt")
    if not os.access(server, os.X_OK):
        sys.exit(f"{server} is missing: build kelvo-api-server first")

    folder = tempfile.mkdtemp(prefix="kelvo-sessions-bench-")
    servers = {}
    try:
        servers["memory"] = Server(server, catalogue, "", args.logins)
        servers["file"] = Server(server, catalogue, os.path.join(folder, "state", "sessions"), args.logins)
        alone, alone_ratios = paired_ratios(servers, args.duration, args.rounds)
        stop = threading.Event()
        loggers = [threading.Thread(target=s.keep_logging_in, args=(args.rate, stop)) for s in servers.values()]
        for t in loggers:
            t.start()
        started = time.monotonic()
        busy, busy_ratios = paired_ratios(servers, args.duration, args.rounds)
        stop.set()
        for t in loggers:
            t.join()
        seconds = time.monotonic() - started
    finally:
        for s in servers.values():
            s.end()
        shutil.rmtree(folder, ignore_errors=True)

    print(f"{'sessions':<8} {'login p50 ms':>12} {'login p99 ms':>12} {'status req/s':>13} "
          f"{'during logins':>14} {'logins/s':>9}")
    for name, s in servers.items():
        p99 = s.login_ms[max(0, int(len(s.login_ms) * 0.99) - 1)]
        print(f"{name:<8} {statistics.median(s.login_ms):>12.2f} {p99:>12.2f} {statistics.median(alone[name]):>13.0f} "
              f"{statistics.median(busy[name]):>14.0f} {s.logins / seconds:>9.1f}")
    a = statistics.median(alone_ratios)
    b = statistics.median(busy_ratios)
    print(f"status checks, file / memory (median of {args.rounds} paired rounds): alone {a:.2f}, during logins {b:.2f}")
    ok = a >= 0.9 and b >= 0.9
    print("goals met" if ok else "goals NOT met")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
