#!/usr/bin/python3
"""Measures the engine against its peers on generated 10-minute files.

  decode: engine_decode_bench vs `ffmpeg -i FILE -f null -` (best of 3, wall and CPU time)
  play:   engine_play_bench vs `mpv --no-video --ao=null`, 20 s each, CPU time

Usage: bench/engine/compare.py BUILD_DIR  (after building the bench targets)
"""
import os, resource, subprocess, sys, tempfile, time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
decode_bench = os.path.join(build, "bench/engine/engine_decode_bench")
play_bench = os.path.join(build, "bench/engine/engine_play_bench")


def run(cmd, env=None):
    """Wall seconds and CPU seconds (user + system) of one child."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def best(cmd, times=3, env=None):
    results = [run(cmd, env) for _ in range(times)]
    return min(r[0] for r in results), min(r[1] for r in results)


with tempfile.TemporaryDirectory() as tmp:
    files = {}
    for ext, codec in (("flac", ["-c:a", "flac"]), ("mp3", ["-c:a", "libmp3lame", "-b:a", "192k"])):
        path = os.path.join(tmp, "ten_minutes." + ext)
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=44100:duration=600,aeval=val(0)*0.5+0.3*sin(2*PI*t*1234)",
                        "-ac", "2", "-ar", "44100"] + codec + [path], check=True)
        files[ext] = path

    print("decode-only, 10-minute files (best of 3)")
    for ext, path in files.items():
        ew, ec = best([decode_bench, path])
        fw, fc = best(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"])
        print(f"  {ext:5} engine {ew:6.3f} s wall {ec:6.3f} s cpu | ffmpeg {fw:6.3f} s wall {fc:6.3f} s cpu"
              f" | ratio wall {ew / fw:4.2f} cpu {ec / fc:4.2f}")

    print("CPU time while playing 20 s (dummy driver vs mpv --ao=null)")
    env = dict(os.environ, SDL_AUDIODRIVER="dummy")
    for ext, path in files.items():
        _, ec = run([play_bench, path, "20"], env)
        _, mc = run(["mpv", "--no-config", "--no-video", "--ao=null", "--length=20", "--really-quiet", path])
        print(f"  {ext:5} engine {ec:6.3f} s | mpv {mc:6.3f} s | ratio {ec / mc:4.2f}")
