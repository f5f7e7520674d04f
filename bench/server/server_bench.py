#!/usr/bin/env python3
"""kelvo-api-server against nginx serving the same reply bytes.

Starts kelvo-api-server on the demo catalogue and nginx (configured in a
temporary folder) on two loopback ports, takes the replies of /search and
/playlist/detail from the API server and has nginx serve exactly those bytes,
then measures both with wrk at 1, 50 and 500 connections, kept alive and
fresh (a new connection per request). Prints requests/s, p99 latency and
errors of each run, and the ratios the goals are about:
  - kept-alive throughput at least that of fresh connections,
  - no time-outs at 500 connections,
  - within 2x of nginx's throughput.

Usage (from the repository, after building):
  python3 bench/server/server_bench.py [--build build] [--duration 5]
Needs wrk and nginx (scripts/packages/bench/server.txt).
"""

import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import urllib.parse
import urllib.request

PATHS = {
    "search": "/search?keywords=" + urllib.parse.quote("晨光"),
    "detail": "/playlist/detail?id=3778678",
}


def listening_socket():
    """A socket listening on a loopback port the system picked, for nginx to take over."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(4096)
    return s


def fetch(port, path):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=10) as reply:
        return reply.read(), reply.headers.get("Content-Type")


NGINX_CONF = """
worker_processes {workers};
pid {dir}/nginx.pid;
error_log {dir}/error.log;
events {{ worker_connections 4096; }}
http {{
    access_log off;
    client_body_temp_path {dir}/body;
    proxy_temp_path {dir}/proxy;
    fastcgi_temp_path {dir}/fastcgi;
    uwsgi_temp_path {dir}/uwsgi;
    scgi_temp_path {dir}/scgi;
    keepalive_timeout 5s;
    keepalive_requests 1000;
    server {{
        listen 127.0.0.1:{port} backlog=4096;
{locations}
    }}
}}
"""

LOCATION = """        location = {path} {{
            default_type "{type}";
            alias {file};
        }}
"""


def start_nginx(folder, listener, replies, workers):
    locations = ""
    for name, (body, content_type) in replies.items():
        file = os.path.join(folder, name + ".json")
        with open(file, "wb") as out:
            out.write(body)
        os.chmod(file, 0o644)
        locations += LOCATION.format(path=PATHS[name].split("?")[0], type=content_type, file=file)
    conf = os.path.join(folder, "nginx.conf")
    with open(conf, "w") as out:
        out.write(NGINX_CONF.format(dir=folder, port=listener.getsockname()[1], locations=locations,
                                    workers=workers))
    # Workers run as an unprivileged user when started as root: they must read the folder.
    os.chmod(folder, 0o755)
    # nginx takes over the listening socket named in NGINX (the way it hands
    # its sockets to a new binary) instead of binding the port again.
    env = dict(os.environ, NGINX=f"{listener.fileno()};")
    return subprocess.Popen(["nginx", "-c", conf, "-p", folder, "-g", "daemon off;"], env=env,
                            pass_fds=[listener.fileno()], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def to_ms(value, unit):
    return float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0, "m": 60000.0}[unit]


def run_wrk(url, connections, duration, fresh, threads):
    command = ["wrk", "-t", str(min(threads, connections)), "-c", str(connections), "-d", f"{duration}s",
               "--latency"]
    if fresh:
        command += ["-H", "Connection: close"]
    out = subprocess.run(command + [url], capture_output=True, text=True, timeout=duration + 60).stdout
    rps = re.search(r"Requests/sec:\s+([\d.]+)", out)
    p99 = re.search(r"99%\s+([\d.]+)(us|ms|s|m)\b", out)
    errors = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
    non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    return {
        "rps": float(rps.group(1)) if rps else 0.0,
        "p99": to_ms(*p99.groups()) if p99 else float("nan"),
        "timeouts": int(errors.group(4)) if errors else 0,
        "errors": (sum(int(errors.group(i)) for i in (1, 2, 3)) if errors else 0) + (int(non2xx.group(1)) if non2xx else 0),
        "raw": out,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="the build folder (default: build)")
    parser.add_argument("--duration", type=int, default=5, help="seconds per run (default: 5)")
    parser.add_argument("--connections", default="1,50,500")
    parser.add_argument("--threads", type=int, default=4, help="wrk threads (default: 4)")
    args = parser.parse_args()

    server = os.path.join(args.build, "server", "kelvo-api-server")
    for tool in ("wrk", "nginx"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing: install the packages of scripts/packages/bench/server.txt")
    if not os.access(server, os.X_OK):
        sys.exit(f"{server} is missing: build kelvo-api-server first")

    # The server binds a port of the system's choosing and names it; nginx
    # gets a socket already listening on one.
    listener = listening_socket()
    nginx_port = listener.getsockname()[1]
    folder = tempfile.mkdtemp(prefix="kelvo-server-bench-")
    api = subprocess.Popen([server, "--port", "0"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    nginx = None
    try:
        said = api.stdout.readline()
        serving = re.search(r"^kelvo-api-server: serving .* at http://127\.0\.0\.1:(\d+)$", said.strip())
        if not serving:
            sys.exit("kelvo-api-server did not start: " + said + api.stdout.read())
        api_port = int(serving.group(1))
        # Its later output is not read: keep the pipe from filling.
        threading.Thread(target=api.stdout.read, daemon=True).start()
        replies = {name: fetch(api_port, path) for name, path in PATHS.items()}
        nginx = start_nginx(folder, listener, replies, os.cpu_count() or 1)
        listener.close()
        for name, path in PATHS.items():
            try:
                served = fetch(nginx_port, path)[0]
            except OSError as error:
                sys.exit(f"nginx did not serve {path} ({error}); see " + os.path.join(folder, "error.log"))
            if served != replies[name][0]:
                sys.exit(f"nginx does not serve the same bytes for {path}")

        results = {}
        print(f"{'server':<8} {'path':<7} {'conns':>5} {'mode':<10} {'req/s':>10} {'p99 ms':>9} {'timeouts':>8} "
              f"{'errors':>6}")
        for conns in [int(c) for c in args.connections.split(",")]:
            for name, path in PATHS.items():
                for fresh in (False, True):
                    for label, port in (("kelvo", api_port), ("nginx", nginx_port)):
                        r = run_wrk(f"http://127.0.0.1:{port}{path}", conns, args.duration, fresh, args.threads)
                        results[(label, name, conns, fresh)] = r
                        mode = "fresh" if fresh else "keep-alive"
                        print(f"{label:<8} {name:<7} {conns:>5} {mode:<10} {r['rps']:>10.0f} {r['p99']:>9.2f} "
                              f"{r['timeouts']:>8} {r['errors']:>6}", flush=True)

        print("\nratios (kelvo / nginx req/s; kelvo keep-alive / kelvo fresh req/s)")
        ok = True
        for conns in [int(c) for c in args.connections.split(",")]:
            for name in PATHS:
                for fresh in (False, True):
                    k = results[("kelvo", name, conns, fresh)]
                    n = results[("nginx", name, conns, fresh)]
                    ratio = k["rps"] / n["rps"] if n["rps"] else float("nan")
                    mode = "fresh" if fresh else "keep-alive"
                    print(f"  {name:<7} {conns:>5} {mode:<10} kelvo/nginx {ratio:5.2f}")
                    ok = ok and ratio >= 0.5
                k_alive = results[("kelvo", name, conns, False)]["rps"]
                k_fresh = results[("kelvo", name, conns, True)]["rps"]
                print(f"  {name:<7} {conns:>5} keep-alive/fresh {k_alive / k_fresh if k_fresh else float('nan'):5.2f}")
                ok = ok and k_alive >= k_fresh
        timeouts = sum(r["timeouts"] for (label, _, conns, _), r in results.items() if label == "kelvo")
        print(f"kelvo time-outs in all runs: {timeouts}")
        ok = ok and timeouts == 0
        print("goals met" if ok else "goals NOT met")
    finally:
        if nginx:
            nginx.terminate()
            nginx.wait(10)
        api.terminate()
        api.wait(10)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
