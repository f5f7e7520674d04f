#!/usr/bin/python3
"""Perchlet's CPU while its pipe is flooded, against the same Perchlet fed normally.

Perchlet (BUILD_DIR/app/perchlet) runs on a private Xvfb screen, hosted by this
script, which listens on the extension socket as Kelvo would. Three feeds, each
measured as the CPU time (user + system) of the perchlet process:
  normal  a title, an artist and a short lyric line every 3 s, for SECONDS;
  lyrics  hostile lyric lines (4000 characters each) at 10 a second, for SECONDS;
  flood   MEGABYTES of lyric lines written as fast as Perchlet takes them
          (the time until the last byte is taken is printed too).
The goal: flooding and hostile lyrics cost about what a normal feed costs per
second, not a whole core.

Usage: bench/perchlet/pipe_flood.py [BUILD_DIR] [--seconds 10] [--megabytes 100]
"""
import argparse, ctypes, os, signal, socket, subprocess, sys, tempfile, threading, time

from bench_common import cpu_seconds, root_window


# Each message is one packet: its kind byte, then its bytes.
COMMAND, LYRIC_LINE = b"\x01", b"\x02"


def lyric(text):
    return LYRIC_LINE + text.encode("utf-16-le") + b"\0\0"


def command(name, argument, payload):
    return COMMAND + f"[X{name}X](X{argument}X){payload}".encode()


def close():
    return COMMAND + b"[XCloseX]"


class Perchlet:
    def __init__(self, binary, env, run):
        folder = os.path.join(run, "kelvo")
        os.makedirs(folder, mode=0o700, exist_ok=True)
        path = os.path.join(folder, "bench.sock")
        if os.path.exists(path):
            os.unlink(path)
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.server.bind(path)
        self.server.listen(1)
        peers = []
        threading.Thread(target=lambda: peers.append(self.server.accept()[0]), daemon=True).start()
        self.process = subprocess.Popen([binary, "bench", str(root_window(env["DISPLAY"]))], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.monotonic() + 20
        while not peers and time.monotonic() < end:
            time.sleep(0.05)
        if not peers:
            sys.exit("pipe_flood.py: perchlet did not connect")
        self.peer = peers[0]
        time.sleep(2)  # its start-up settles

    def cpu(self):
        return cpu_seconds(self.process.pid)

    def close(self):
        try:
            self.peer.sendall(close())
        except OSError:
            pass
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.server.close()


def feed_normal(p, seconds):
    end = time.monotonic() + seconds
    n = 0
    while time.monotonic() < end:
        p.peer.sendall(command("Update", "1", f"Song {n}"))
        time.sleep(0.2)
        p.peer.sendall(command("Update", "2", "Singer"))
        time.sleep(0.2)
        p.peer.sendall(lyric(f"A line of the song, number {n}"))
        time.sleep(2.6)
        n += 1


def feed_lyrics(p, seconds):
    end = time.monotonic() + seconds
    n = 0
    while time.monotonic() < end:
        p.peer.sendall(lyric(("歌词" * 2000)[:3999] + str(n % 10)))
        n += 1
        time.sleep(0.1)


def feed_flood(p, megabytes):
    line = lyric("洪水" * 4000)  # each send is one message on this socket
    total = megabytes << 20
    sent = 0
    while sent < total:
        p.peer.sendall(line)
        sent += len(line)
    # Everything is in the socket or taken; wait until Perchlet took the rest.
    while True:
        pending = ctypes.c_int(0)
        fcntl_ioctl = ctypes.CDLL(None).ioctl
        fcntl_ioctl(p.peer.fileno(), 0x5411, ctypes.byref(pending))  # TIOCOUTQ: bytes not yet read
        if pending.value == 0:
            break
        time.sleep(0.05)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--megabytes", type=int, default=100)
    args = parser.parse_args()
    binary = os.path.join(args.build, "app/perchlet")
    if not os.path.exists(binary):
        sys.exit(f"pipe_flood.py: {binary} is not built")
    with tempfile.TemporaryDirectory() as tmp:
        run = os.path.join(tmp, "run")
        os.makedirs(run, mode=0o700)
        os.makedirs(os.path.join(tmp, "home"))
        env = dict(os.environ, HOME=os.path.join(tmp, "home"), XDG_RUNTIME_DIR=run,
                   XDG_CONFIG_HOME=os.path.join(tmp, "home/.config"), QT_QPA_PLATFORM="xcb",
                   SDL_AUDIODRIVER="dummy", KELVO_REGISTRY=os.path.join(tmp, "registry.sqlite3"))
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24",
                                 "-nolisten", "tcp"], pass_fds=[write_fd],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        display = os.read(read_fd, 64).decode().strip()
        os.close(read_fd)
        env["DISPLAY"] = f":{display}"
        try:
            results = []
            for name in ("normal", "lyrics", "flood"):
                p = Perchlet(binary, env, run)
                try:
                    before, start = p.cpu(), time.monotonic()
                    if name == "normal":
                        feed_normal(p, args.seconds)
                    elif name == "lyrics":
                        feed_lyrics(p, args.seconds)
                    else:
                        feed_flood(p, args.megabytes)
                    used, wall = p.cpu() - before, time.monotonic() - start
                    results.append((name, used, wall))
                finally:
                    p.close()
            print("perchlet's CPU time (user + system) per feed")
            for name, used, wall in results:
                what = {"normal": "title, artist, a short line every 3 s",
                        "lyrics": "4000-character lines, 10 a second",
                        "flood": f"{args.megabytes} MB of lyric lines at once"}[name]
                print(f"  {name:6} ({what}): {used:6.2f} s cpu in {wall:6.2f} s"
                      f" = {used / wall:5.3f} s per s")
        finally:
            xvfb.send_signal(signal.SIGTERM)
            xvfb.wait()


if __name__ == "__main__":
    main()
