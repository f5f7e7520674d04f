#!/usr/bin/python3
"""Kelvo's memory when the service answers with nothing but nested brackets.

A small HTTP server on loopback stands for every outside service: the update
manifest says the running version is current, and every other address gets
LEVELS '[' then LEVELS ']' (16 M each by default, a 32 MB reply). Kelvo
(BUILD_DIR/app/kelvo, offscreen, SDL's dummy output) starts against it, and
an online song is handed to it through the command pipe: playing it asks the
song's address, its lyrics and its information, all answered with the
brackets. Kelvo's resident memory (now and at its peak) is printed before the
song and SECONDS after it.

Usage: bench/json/deep_reply_rss.py [BUILD_DIR] [--levels 16777216] [--seconds 12]
"""
import argparse, glob, http.server, json, os, socket, socketserver, sqlite3, subprocess, sys, tempfile, threading, time


def memory_mb(pid):
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                values[key] = int(rest.split()[0]) / 1024
    return values.get("VmRSS", 0), values.get("VmHWM", 0)


def serve(levels):
    body = b"[" * levels + b"]" * levels
    manifest = json.dumps({"Kel_Music": {"Support": "true", "version": "2.5.4.1", "update": "-",
                                         "download": "http://127.0.0.1:9/Up.exe", "uF": "false"}}).encode()
    hits = []

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            hits.append(self.path.split("?")[0])
            reply = manifest if self.path.startswith("/ver/") else body
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            try:
                self.wfile.write(reply)
            except OSError:
                pass

        do_POST = do_GET

        def log_message(self, *args):
            pass

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True

    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, hits


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--levels", type=int, default=16 << 20)
    parser.add_argument("--seconds", type=float, default=12)
    args = parser.parse_args()
    kelvo = os.path.join(args.build, "app/kelvo")
    if not os.path.exists(kelvo):
        sys.exit(f"deep_reply_rss.py: {kelvo} is not built")
    server, hits = serve(args.levels)
    base = f"http://127.0.0.1:{server.server_address[1]}"
    with tempfile.TemporaryDirectory() as tmp:
        run = os.path.join(tmp, "run")
        os.makedirs(run, mode=0o700)
        registry = os.path.join(tmp, "registry.sqlite3")
        db = sqlite3.connect(registry)
        db.executescript("CREATE TABLE reg_keys(path TEXT PRIMARY KEY COLLATE NOCASE);"
                         "CREATE TABLE reg_values(key TEXT NOT NULL COLLATE NOCASE, name TEXT NOT NULL COLLATE NOCASE,"
                         " type INTEGER NOT NULL, data BLOB, PRIMARY KEY(key, name));")
        db.execute("INSERT INTO reg_values VALUES(?, 'eula', 1, '1.3')", ("Software\\Kel_Soft\\Kel_Music\\Set",))
        db.commit()
        db.close()
        env = dict(os.environ, HOME=os.path.join(tmp, "home"), XDG_RUNTIME_DIR=run,
                   XDG_CONFIG_HOME=os.path.join(tmp, "home/.config"), XDG_CACHE_HOME=os.path.join(tmp, "home/.cache"),
                   KELVO_REGISTRY=registry, KELVO_SERVICE_BASE=base, SDL_AUDIODRIVER="dummy",
                   QT_QPA_PLATFORM="offscreen")
        process = subprocess.Popen([kelvo], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            end = time.monotonic() + 30
            sockets = []
            while not sockets and time.monotonic() < end:
                time.sleep(0.2)
                sockets = glob.glob(os.path.join(run, "kelvo", "*.sock"))
            if not sockets:
                sys.exit("deep_reply_rss.py: kelvo's command pipe did not open")
            time.sleep(1)
            before = memory_mb(process.pid)
            record = json.dumps({"type": "netease", "id": "1234", "direct": "", "name": "x", "artist": "y"})
            pipe = socket.socket(socket.AF_UNIX)
            pipe.connect(sockets[0])
            pipe.sendall(b"[INTO]" + record.encode())
            pipe.close()
            time.sleep(args.seconds)
            after = memory_mb(process.pid)
        finally:
            process.terminate()
            process.wait()
    print(f"kelvo against replies of {args.levels} '[' then as many ']' ({2 * args.levels >> 20} MB)")
    print(f"  before the song:            rss {before[0]:7.1f} MB, peak {before[1]:7.1f} MB")
    print(f"  {args.seconds:.0f} s after the song started: rss {after[0]:7.1f} MB, peak {after[1]:7.1f} MB")
    print(f"  replies sent: {', '.join(sorted(set(h for h in hits if not h.startswith('/ver/'))))}")


if __name__ == "__main__":
    main()
