#!/usr/bin/python3
"""The decoder's seeks and damaged files, for one build or several side by side
(say a checkout of an earlier commit built in a folder of its own, then this one).

  exactness  engine_seek_table on files made as the engine tests make them (a
             1001 Hz sine): seeks tried, seeks that gave a wrong sample (off by
             more than 1e-5) or a wrong count of frames, the largest difference
  damage     frames that engine_decode_bench decodes from copies damaged as the
             tests damage them, beside FFmpeg's plain decoding and FFmpeg's
             decoding that keeps every frame at its time (gaps of 1 ms or more
             filled with silence)
  cost       engine_seek_bench on 10-minute files of every format, runs of the
             builds taking turns: the median of each build's mean processor
             time per seek, and its ratio to the first build's

Usage: bench/engine/seek_compare.py [--only exactness|damage|cost] [--runs N] BUILD [BUILD...]
(after `cmake --build BUILD --target engine_seek_table engine_decode_bench engine_seek_bench`)
"""
import argparse, os, re, statistics, subprocess, sys, tempfile

# The tests' recipes (tests/engine/fixtures.cpp).
RECIPES = {
    "wav": ["-c:a", "pcm_s16le"], "flac": ["-c:a", "flac"],
    "mp3": ["-c:a", "libmp3lame", "-b:a", "128k"],
    "noxing.mp3": ["-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0", "-id3v2_version", "0"],
    "wma": ["-c:a", "wmav2", "-b:a", "128k"], "192k.wma": ["-c:a", "wmav2", "-b:a", "192k"],
    "m4a": ["-c:a", "aac", "-b:a", "128k"], "nopns.m4a": ["-c:a", "aac", "-aac_pns", "0", "-b:a", "128k"],
    "aac": ["-c:a", "aac", "-b:a", "128k"], "ogg": ["-c:a", "libvorbis", "-q:a", "4"],
    "opus": ["-c:a", "libopus", "-b:a", "128k"],
    "v0.mp3": ["-c:a", "libmp3lame", "-q:a", "0"], "v2.mp3": ["-c:a", "libmp3lame", "-q:a", "2"],
    "v4.mp3": ["-c:a", "libmp3lame", "-q:a", "4"], "v9.mp3": ["-c:a", "libmp3lame", "-q:a", "9"],
    "v9mono.mp3": ["-c:a", "libmp3lame", "-q:a", "9", "-ac", "1"],
    "v6noxing.mp3": ["-c:a", "libmp3lame", "-q:a", "6", "-write_xing", "0", "-id3v2_version", "0"],
    "192k.mp3": ["-c:a", "libmp3lame", "-b:a", "192k"],
}

# (name, recipe, seconds, rate) for the seek table.
SEEK_FILES = [
    ("WAV", "wav", 3, 44100), ("FLAC", "flac", 3, 44100), ("FLAC 48 kHz", "flac", 3, 48000),
    ("FLAC 96 kHz", "flac", 3, 96000), ("FLAC 8 kHz", "flac", 3, 8000), ("APE", "ape", 3, 44100),
    ("MP3 CBR 128k", "mp3", 3, 44100), ("MP3 CBR, no Xing", "noxing.mp3", 3, 44100),
    ("MP3 V0", "v0.mp3", 3, 44100), ("MP3 V2", "v2.mp3", 3, 44100), ("MP3 V4 48 kHz", "v4.mp3", 3, 48000),
    ("MP3 V9", "v9.mp3", 3, 44100), ("MP3 V9 22.05 kHz", "v9.mp3", 3, 22050),
    ("MP3 V9 mono", "v9mono.mp3", 3, 44100), ("MP3 V6 32 kHz, no Xing", "v6noxing.mp3", 3, 32000),
    ("AAC (m4a, noise bands)", "m4a", 3, 44100), ("AAC (m4a), no noise bands", "nopns.m4a", 3, 44100),
    ("Vorbis", "ogg", 5, 44100), ("Opus", "opus", 3, 48000), ("WMA 128k", "wma", 3, 44100),
    ("WMA 128k 2.5 s", "wma", 2.5, 44100), ("WMA 192k 2.5 s", "192k.wma", 2.5, 44100),
]

# (name, recipe, rate, damage) for the damage table: 6 s files damaged at 40 % of their bytes.
DAMAGED = [(f"{fmt} {kind}", recipe, rate, kind)
           for fmt, recipe, rate, kinds in [
               ("FLAC", "flac", 44100, ("flipped", "zeroed", "cut")), ("APE", "ape", 44100, ("flipped", "zeroed", "cut")),
               ("WAV", "wav", 44100, ("flipped", "zeroed", "cut")), ("WMA", "wma", 44100, ("flipped", "zeroed", "cut")),
               ("Vorbis", "ogg", 44100, ("flipped", "zeroed", "cut")), ("Opus", "opus", 48000, ("flipped", "zeroed", "cut")),
               ("AAC m4a", "m4a", 44100, ("flipped", "zeroed")), ("AAC ADTS", "aac", 44100, ("flipped", "zeroed", "cut")),
               ("MP3", "mp3", 44100, ("flipped", "zeroed", "cut"))]
           for kind in kinds]

COST_FORMATS = ["wav", "flac", "ape", "192k.mp3", "v2.mp3", "v9.mp3", "m4a", "ogg", "opus", "wma"]


def label(build):
    """The build folder with the folder it lies in: checkouts of two commits tell apart."""
    path = os.path.abspath(build)
    return os.path.join(os.path.basename(os.path.dirname(path)), os.path.basename(path))


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, **kw).stdout


def make(folder, recipe, seconds, rate, source="sine"):
    name = os.path.join(folder, f"{source}_{seconds:g}_{rate}.{recipe}")
    if os.path.exists(name):
        return name
    if recipe == "ape":
        wav = make(folder, "wav", seconds, rate, source)
        run(["java", "-jar", "/usr/share/java/jmac.jar", "c2", wav, name])
        return name
    signal = (f"sine=frequency=1001:sample_rate={rate}:duration={seconds:g}" if source == "sine" else
              f"sine=frequency=440:sample_rate={rate}:duration={seconds:g},aeval=val(0)*0.5+0.3*sin(2*PI*t*1234)")
    run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", signal, "-ac", "2", "-ar", str(rate)]
        + RECIPES[recipe] + [name])
    return name


def decode(path, folder, hard=False):
    out = os.path.join(folder, "decoded.f32")
    filters = ["-af", "aresample=min_comp=0.001:min_hard_comp=0.001"] if hard else []
    subprocess.run(["ffmpeg", "-nostdin", "-v", "quiet", "-y", "-i", path] + filters +
                   ["-f", "f32le", "-c:a", "pcm_f32le", "-ar", "44100", "-ac", "2", out])
    return out


def damage(path, kind):
    """As fixtures::damaged does, at 40 % of the bytes."""
    out = f"{path}.{kind}{os.path.splitext(path)[1]}"
    data = bytearray(open(path, "rb").read())
    at = int(len(data) * 0.4)
    spans = []
    for line in run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "packet=pos,size",
                     "-of", "csv=p=0", path], text=True).splitlines():
        size, _, pos = line.partition(",")
        if pos.isdigit():
            spans.append((int(pos), int(size)))
    packet = next(((p, s) for p, s in spans if p >= at and p + s <= len(data)), None)
    if kind == "flipped":
        data[packet[0] + 1 if packet else at] ^= 0xFF
    elif kind == "zeroed":
        data[at:at + 1024] = bytes(min(1024, len(data) - at))
    elif packet:
        del data[packet[0] + packet[1] // 2:packet[0] + packet[1]]
    else:
        del data[at:at + 1000]
    open(out, "wb").write(data)
    return out


def exactness(builds, folder):
    print("Seeks: tried / mismatched / max error (the first of the tries decodes the whole file without a seek)")
    print(f"  {'file':28}" + "".join(f" | {label(b):>32}" for b in builds))
    for name, recipe, seconds, rate in SEEK_FILES:
        path = make(folder, recipe, seconds, rate)
        ref = decode(path, folder)
        cells = []
        for b in builds:
            line = run([os.path.join(b, "bench/engine/engine_seek_table"), path, ref], text=True)
            m = re.match(r"(\d+) seeks .*?, (\d+) mismatched, max error (\S+?)(;|$)", line)
            cells.append(f"{m.group(1)} / {m.group(2)} / {m.group(3)}" if m else line.strip()[:32])
        print(f"  {name:28}" + "".join(f" | {c:>32}" for c in cells))


def damaged(builds, folder):
    print("Damaged files: frames decoded (6 s files, 264600 frames undamaged; AAC stops at its stated length, 264600)")
    print(f"  {'file':18} {'ffmpeg':>8} {'ffmpeg, timed':>14}" +
          "".join(f" {label(b):>14}" for b in builds))
    for name, recipe, rate, kind in DAMAGED:
        path = damage(make(folder, recipe, 6, rate), kind)
        plain = os.path.getsize(decode(path, folder)) // 8
        timed = os.path.getsize(decode(path, folder, hard=True)) // 8
        cells = []
        for b in builds:
            r = subprocess.run([os.path.join(b, "bench/engine/engine_decode_bench"), path],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            cells.append(r.stdout.split()[0] if r.returncode == 0 else "open fails")
        print(f"  {name:18} {plain:>8} {timed:>14}" + "".join(f" {c:>14}" for c in cells))


def cost(builds, folder, runs):
    print(f"Seek cost: engine_seek_bench FILE 32 on 10-minute files, median of {runs} runs of the mean ms of "
          "processor time per seek (with its first decode)")
    print(f"  {'file':10}" + "".join(f" {label(b):>14}" for b in builds) +
          ("   ratio" if len(builds) > 1 else ""))
    for recipe in COST_FORMATS:
        path = make(folder, recipe, 600, 48000 if recipe == "opus" else 44100, source="music")
        means = {b: [] for b in builds}
        for _ in range(runs):
            for b in builds:
                line = run([os.path.join(b, "bench/engine/engine_seek_bench"), path, "32"], text=True)
                means[b].append(float(re.search(r"mean: (\S+) ms processor", line).group(1)))
        medians = [statistics.median(means[b]) for b in builds]
        ratio = f"   {medians[-1] / medians[0]:5.2f}" if len(builds) > 1 else ""
        print(f"  {recipe:10}" + "".join(f" {m:14.3f}" for m in medians) + ratio)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--only", choices=["exactness", "damage", "cost"])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("builds", nargs="+")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        if args.only in (None, "exactness"):
            exactness(args.builds, folder)
        if args.only in (None, "damage"):
            damaged(args.builds, folder)
        if args.only in (None, "cost"):
            cost(args.builds, folder, args.runs)


if __name__ == "__main__":
    sys.exit(main())
