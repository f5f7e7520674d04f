#!/usr/bin/python3
"""Perchlet's spectrum against cava, side by side on the same sound.

A private PulseAudio server (null sink as the default output) and a private
Xvfb screen (1920x1080) are started; Kelvo's engine plays a generated song
into the sink through SDL's pulseaudio output; Perchlet's spectrum and cava
(raw output to /dev/null, reading the sink's monitor) run at the same time.
After a 3 s warm-up, the CPU time (user + system) of each over SECONDS and
its resident memory (now and peak) are printed.

What stands for Perchlet: with --perchlet the perchlet program of the build
tree (BUILD_DIR/app/perchlet), hosted by this script: it listens on the
extension socket and names the screen's root window as the host window.
Without it perchlet_spectrum_view: the spectrum panel alone in a screen-sized
translucent window, fed by the same recording.

Usage: bench/perchlet/compare.py [BUILD_DIR] [--seconds 30] [--perchlet]
"""
import argparse, os, signal, socket, subprocess, sys, tempfile, threading, time

from bench_common import cpu_seconds, root_window


def memory_mb(pid):
    """Resident now, resident at its peak, and the proportional share (shared pages split)."""
    values = {}
    for name in ("status", "smaps_rollup"):
        with open(f"/proc/{pid}/{name}") as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in ("VmRSS", "VmHWM", "Pss"):
                    values[key] = int(rest.split()[0]) / 1024
    return values.get("VmRSS", 0), values.get("VmHWM", 0), values.get("Pss", 0)



def host_socket(run_dir):
    """Kelvo's side of the extension socket: takes the one peer and keeps it."""
    folder = os.path.join(run_dir, "kelvo")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    server.bind(os.path.join(folder, "bench.sock"))
    server.listen(1)
    peers = []
    threading.Thread(target=lambda: peers.append(server.accept()[0]), daemon=True).start()
    return server, peers


def wait_for(check, seconds, what):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if check():
            return
        time.sleep(0.05)
    sys.exit(f"compare.py: {what} did not come up")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--perchlet", action="store_true", help="measure build/widget/perchlet")
    args = parser.parse_args()
    play = os.path.join(args.build, "bench/engine/engine_play_bench")
    view = os.path.join(args.build, "bench/perchlet/perchlet_spectrum_view")
    perchlet = os.path.join(args.build, "app/perchlet")
    children = []
    with tempfile.TemporaryDirectory() as tmp:
        run = os.path.join(tmp, "run")
        os.makedirs(run, mode=0o700)
        os.makedirs(os.path.join(tmp, "home"))
        socket = os.path.join(run, "pulse-native")
        env = dict(os.environ, HOME=os.path.join(tmp, "home"), XDG_RUNTIME_DIR=run,
                   XDG_CONFIG_HOME=os.path.join(tmp, "home/.config"),
                   PULSE_RUNTIME_PATH=os.path.join(run, "pulse"), PULSE_SERVER="unix:" + socket,
                   PULSE_CLIENTCONFIG="/dev/null", SDL_AUDIODRIVER="pulseaudio", QT_QPA_PLATFORM="xcb",
                   KELVO_REGISTRY=os.path.join(tmp, "registry.sqlite3"))
        env.pop("PULSE_SOURCE", None)
        with open(os.path.join(tmp, "server.pa"), "w") as f:
            f.write("load-module module-null-sink sink_name=speakers\n"
                    f"load-module module-native-protocol-unix auth-anonymous=1 socket={socket}\n"
                    "set-default-sink speakers\n")
        try:
            children.append(subprocess.Popen(
                ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                 "--file=" + os.path.join(tmp, "server.pa")],
                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            wait_for(lambda: subprocess.run(["pactl", "info"], env=env, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL).returncode == 0, 20, "pulseaudio")

            # Xvfb picks a free display itself and reports it once it accepts clients.
            read_end, write_end = os.pipe()
            xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24",
                                     "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write_end)
            children.append(xvfb)
            with os.fdopen(read_end) as reported:
                display = reported.readline().strip()
            if not display.isdigit():
                sys.exit("compare.py: Xvfb did not come up")
            env["DISPLAY"] = f":{display}"

            song = os.path.join(tmp, "song.flac")
            length = args.seconds + 20
            # Something song-like: a bass line, a chord and a melody that move, with noise.
            subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                            f"aevalsrc=0.25*sin(2*PI*(110+55*(floor(t)-4*floor(t/4)))*t)"
                            f"+0.15*sin(2*PI*330*t)*sin(2*PI*0.5*t)+0.12*sin(2*PI*(440+220*sin(2*PI*0.25*t))*t)"
                            f"+0.05*(random(0)-0.5):s=44100:d={length}",
                            "-ac", "2", "-c:a", "flac", song], check=True)
            children.append(subprocess.Popen([play, song, str(length)], env=env,
                                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

            cava_config = os.path.join(tmp, "cava.conf")
            with open(cava_config, "w") as f:
                f.write("[input]\nmethod = pulse\nsource = speakers.monitor\n\n"
                        "[output]\nmethod = raw\nraw_target = /dev/null\ndata_format = binary\n")
            cava = subprocess.Popen(["cava", "-p", cava_config], env=env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            children.append(cava)

            if args.perchlet:
                if not os.path.exists(perchlet):
                    sys.exit(f"compare.py: {perchlet} is not built")
                host, peers = host_socket(run)
                ours_name = "perchlet"
                ours = subprocess.Popen([perchlet, "bench", str(root_window(env["DISPLAY"]))], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                children.append(ours)
                wait_for(lambda: peers, 10, "perchlet's connection")
            else:
                ours_name = "perchlet_spectrum_view (spectrum panel + recording)"
                ours = subprocess.Popen([view, str(args.seconds + 4)], env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
                children.append(ours)

            time.sleep(3)
            measured = {"ours": ours.pid, "cava": cava.pid, "Xvfb": xvfb.pid}
            for name, pid in measured.items():
                if not os.path.exists(f"/proc/{pid}"):
                    sys.exit(f"compare.py: {name} ended early")
            start = {name: cpu_seconds(pid) for name, pid in measured.items()}
            time.sleep(args.seconds)
            used = {name: cpu_seconds(pid) - start[name] for name, pid in measured.items()}
            mem = {name: memory_mb(pid) for name, pid in measured.items()}

            print(f"CPU over {args.seconds:.0f} s while a song plays (after a 3 s warm-up); rss now / peak, pss")
            print(f"  {ours_name}: {used['ours']:6.3f} s cpu ({100 * used['ours'] / args.seconds:5.2f} %)"
                  f"  rss {mem['ours'][0]:5.1f} / {mem['ours'][1]:5.1f} MB, pss {mem['ours'][2]:5.1f} MB")
            print(f"  cava (raw output to /dev/null): {used['cava']:6.3f} s cpu"
                  f" ({100 * used['cava'] / args.seconds:5.2f} %)  rss {mem['cava'][0]:5.1f} / {mem['cava'][1]:5.1f} MB,"
                  f" pss {mem['cava'][2]:5.1f} MB")
            print(f"  Xvfb (draws our window; cava draws nothing): {used['Xvfb']:6.3f} s cpu")
            if not args.perchlet:
                heard = ours.communicate(timeout=30)[0].strip()
                print(f"  the spectrum's own count: {heard}")
            ratio = used["ours"] / used["cava"] if used["cava"] > 0 else float("inf")
            print(f"  ratio ours / cava: {ratio:4.2f} (goal <= 1.00); rss goal < 60 MB")
        finally:
            for child in reversed(children):
                if child.poll() is None:
                    child.send_signal(signal.SIGTERM)
                    try:
                        child.wait(5)
                    except subprocess.TimeoutExpired:
                        child.kill()
                        child.wait()


if __name__ == "__main__":
    main()
