#!/usr/bin/python3
"""Whether the decoder gives what the file holds, for one build or several side
by side (say a checkout of an earlier commit built in a folder of its own, then
this one). Files are made with ffmpeg from a music-like signal: a gliding tone,
a bass note and drum-like bursts of noise (sharp attacks, so that Vorbis
switches to short blocks from its first page on).

  whole    undamaged files of every format: frames the decoder gives and samples
           off by more than 1e-5 from ffmpeg's plain decoding of the file
  damage   copies damaged as the engine tests damage them (at 40 % of the bytes,
           plus 4 KiB zeroed or cut out): frames decoded beside ffmpeg's plain
           and timed decodings, and seeks after the damage (one decoder, 40 of
           them) whose 4410 frames differ from the build's own decoding from
           the start
  stamp    a 300 s Vorbis and Opus file whose page at 100 s carries a granule
           position 120 s ahead (checksum remade): frames decoded, and the most
           one call gave
  ends     damage that ended songs early: an ADTS frame that decodes as 23
           channels, ADTS and MP4 files whose frames from 20 s on do not decode
           under headers that are right, a FLAC file cut off at half its bytes:
           the seconds decoded and the line the build wrote to stderr
  cost     seek_compare.py's seek cost table, the builds' ratio to the first

Each build's check program (exact_check.cpp, beside this script) is compiled
and linked with the commands that build's engine_decode_bench is built with, so
a build of an earlier commit needs nothing new.

Usage: bench/engine/exact_compare.py [--only whole|damage|stamp|ends|cost] [--runs N] [--files DIR] BUILD [BUILD...]
(after `cmake --build BUILD --target engine_decode_bench engine_seek_bench` in each)
"""
import argparse, os, random, re, shlex, struct, subprocess, sys, tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import seek_compare  # noqa: E402  (the recipes, damage and seek cost of the seek tables)

# A gliding tone, a bass note every half second and a burst of noise every
# quarter second that starts at full strength and dies away in about 25 ms.
MUSIC = ("aevalsrc=exprs='0.25*sin(2*PI*(330+110*sin(0.7*t))*t)+0.2*sin(2*PI*55*t)*exp(-6*mod(t,0.5))"
         "+0.5*(random(0)*2-1)*exp(-40*mod(t+0.15,0.25))"
         "|0.25*sin(2*PI*(440+90*sin(0.5*t))*t)+0.2*sin(2*PI*55*t)*exp(-6*mod(t,0.5))"
         "+0.5*(random(1)*2-1)*exp(-40*mod(t+0.15,0.25))':s={rate}:d={seconds}")

# The seek tables' recipes, and ADTS without noise bands: the AAC decoder draws
# the noise of those bands from a generator that only decoding from the start
# reproduces, so seeks in files with them differ there by design (see the
# decoder tests); without them a seek's samples are comparable.
RECIPES = dict(seek_compare.RECIPES, **{"nopns.aac": ["-c:a", "aac", "-aac_pns", "0", "-b:a", "128k"]})

# (name, recipe, rate) of the undamaged files.
WHOLE = [
    ("Vorbis 22.05 kHz", "ogg", 22050), ("Vorbis 44.1 kHz", "ogg", 44100), ("Vorbis 48 kHz", "ogg", 48000),
    ("Opus", "opus", 48000), ("FLAC", "flac", 44100), ("APE", "ape", 44100), ("MP3 CBR 128k", "mp3", 44100),
    ("MP3 V2", "v2.mp3", 44100), ("AAC m4a", "m4a", 44100), ("AAC ADTS", "aac", 44100), ("WMA", "wma", 44100),
    ("WAV", "wav", 44100),
]

# (format, recipe, rate, kinds) of the damaged files: the engine tests' kinds,
# and 4 KiB zeroed or cut out.
DAMAGED = [
    ("FLAC", "flac", 44100, ("flipped", "zeroed", "cut", "zeroed4k", "cut4k")),
    ("APE", "ape", 44100, ("flipped", "zeroed", "cut", "zeroed4k", "cut4k")),
    ("WAV", "wav", 44100, ("flipped", "zeroed", "cut")),
    ("WMA", "wma", 44100, ("flipped", "zeroed", "cut")),
    ("Vorbis", "ogg", 44100, ("flipped", "zeroed", "cut", "zeroed4k")),
    ("Opus", "opus", 48000, ("flipped", "zeroed", "cut", "zeroed4k")),
    ("AAC m4a", "nopns.m4a", 44100, ("flipped", "zeroed", "zeroed4k")),
    ("AAC ADTS", "nopns.aac", 44100, ("flipped", "zeroed", "cut", "zeroed4k", "cut4k")),
    ("MP3", "mp3", 44100, ("flipped", "zeroed", "cut")),
]


def run(cmd):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout


def fields(line):
    """`key value key value ...` as a dict."""
    words = line.split()
    return dict(zip(words[0::2], words[1::2]))


def label(build):
    return seek_compare.label(build)


def make(folder, recipe, seconds, rate):
    name = os.path.join(folder, f"music_{seconds:g}_{rate}.{recipe}")
    if os.path.exists(name):
        return name
    if recipe == "ape":
        wav = make(folder, "wav", seconds, rate)
        run(["java", "-jar", "/usr/share/java/jmac.jar", "c2", wav, name])
        return name
    run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", MUSIC.format(rate=rate, seconds=seconds)]
        + RECIPES[recipe] + [name])
    return name


def damage(path, kind):
    """The engine tests' damage (seek_compare.damage), or 4 KiB at 40 % of the bytes zeroed or cut out."""
    if not kind.endswith("4k"):
        return seek_compare.damage(path, kind)
    out = f"{path}.{kind}{os.path.splitext(path)[1]}"
    data = bytearray(open(path, "rb").read())
    at = int(len(data) * 0.4)
    if kind == "zeroed4k":
        data[at:at + 4096] = bytes(4096)
    else:
        del data[at:at + 4096]
    open(out, "wb").write(data)
    return out


def checker(build, folder):
    """exact_check.cpp compiled and linked as the build's engine_decode_bench is."""
    out = os.path.join(folder, "exact_check_" + re.sub(r"\W", "_", os.path.abspath(build)))
    if os.path.exists(out):
        return out
    commands = run(["ninja", "-C", build, "-t", "commands", "bench/engine/engine_decode_bench"]).splitlines()
    compile_line = next(c for c in commands if "decode_bench.cpp.o -c " in c)
    link_line = next(c for c in commands if "-o bench/engine/engine_decode_bench " in c)
    words = shlex.split(compile_line)
    words = [w for w in words if w != "ccache"]
    # Drop the dependency file options, put our source and object in.
    keep, skip = [], False
    for w in words:
        if skip:
            skip = False
            continue
        if w in ("-MT", "-MF", "-o", "-c"):
            skip = True
            continue
        if w == "-MD":
            continue
        keep.append(w)
    obj = out + ".o"
    subprocess.run(keep + ["-Wno-error", "-o", obj, "-c", os.path.join(HERE, "exact_check.cpp")], check=True, cwd=build)
    link = shlex.split(link_line.strip(": &").replace("&& :", ""))
    link = [obj if w.endswith("decode_bench.cpp.o") else out if w == "bench/engine/engine_decode_bench" else w
            for w in link if w not in (":", "&&")]
    subprocess.run(link, check=True, cwd=build)
    return out


def whole(builds, checks, folder):
    print("Undamaged files (20 s): frames / samples off by more than 1e-5 from ffmpeg's plain decoding")
    print(f"  {'file':18} {'ffmpeg':>8}" + "".join(f" | {label(b):>26}" for b in builds))
    for name, recipe, rate in WHOLE:
        path = make(folder, recipe, 20, rate)
        ref = seek_compare.decode(path, folder)
        cells = []
        for b in builds:
            f = fields(run([checks[b], "whole", path, ref]))
            cells.append(f"{f['frames']} / {f['mismatched']}")
        print(f"  {name:18} {os.path.getsize(ref) // 8:>8}" + "".join(f" | {c:>26}" for c in cells))


def damaged(builds, checks, folder):
    print("Damaged files (20 s, at 40 % of the bytes): frames decoded; seeks after the damage that differ from "
          "the build's own decoding from the start (of 40)")
    print(f"  {'file':22} {'ffmpeg':>8} {'timed':>8}" + "".join(f" | {label(b):>26}" for b in builds))
    for fmt, recipe, rate, kinds in DAMAGED:
        clean = make(folder, recipe, 20, rate)
        for kind in kinds:
            path = damage(clean, kind)
            plain = os.path.getsize(seek_compare.decode(path, folder)) // 8
            timed = os.path.getsize(seek_compare.decode(path, folder, hard=True)) // 8
            cells = []
            for b in builds:
                length = fields(run([checks[b], "length", path]))
                r = subprocess.run([checks[b], "seeks", path, str(int(20 * 44100 * 0.36)), str(int(20 * 44100 * 0.5)),
                                    "1e-5"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
                seeks = fields(r.stdout).get("mismatched", "fails") if r.returncode == 0 else "fails"
                cells.append(f"{length['frames']} / {seeks}")
            print(f"  {fmt + ' ' + kind:22} {plain:>8} {timed:>8}" + "".join(f" | {c:>26}" for c in cells))


def ogg_pages(data):
    at = 0
    while at + 27 <= len(data) and data[at:at + 4] == b"OggS":
        segments = data[at + 26]
        size = 27 + segments + sum(data[at + 27:at + 27 + segments])
        yield at, size
        at += size


def ogg_crc(page):
    crc = 0
    for byte in page:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if crc & 0x80000000 else (crc << 1) & 0xFFFFFFFF
    return crc


def moved_granule(path, at_seconds, ahead_seconds, rate):
    """A copy whose first page ending after at_seconds says it ends ahead_seconds later."""
    out = f"{path}.stamp.{os.path.splitext(path)[1]}"
    data = bytearray(open(path, "rb").read())
    for at, size in ogg_pages(data):
        granule = struct.unpack_from("<q", data, at + 6)[0]
        if granule > at_seconds * rate:
            struct.pack_into("<q", data, at + 6, granule + ahead_seconds * rate)
            struct.pack_into("<I", data, at + 22, 0)
            struct.pack_into("<I", data, at + 22, ogg_crc(data[at:at + size]))
            break
    open(out, "wb").write(data)
    return out


def stamp(builds, checks, folder):
    print("A page at 100 s of a 300 s file whose granule says 120 s later: frames decoded (most in one call)")
    print(f"  {'file':10} {'ffmpeg':>9}" + "".join(f" | {label(b):>26}" for b in builds))
    for name, recipe, rate in (("Vorbis", "ogg", 44100), ("Opus", "opus", 48000)):
        # Granules count 48 kHz samples in Opus, the stream's own rate in Vorbis.
        path = moved_granule(make(folder, recipe, 300, rate), 100, 120, rate)
        plain = os.path.getsize(seek_compare.decode(path, folder)) // 8
        cells = []
        for b in builds:
            f = fields(run([checks[b], "length", path]))
            cells.append(f"{f['frames']} ({f['largest']})")
        print(f"  {name:10} {plain:>9}" + "".join(f" | {c:>26}" for c in cells))


def adts_frames(data):
    at = 0
    while at + 7 <= len(data) and data[at] == 0xFF and data[at + 1] & 0xF0 == 0xF0:
        size = ((data[at + 3] & 3) << 11) | (data[at + 4] << 3) | (data[at + 5] >> 5)
        if size < 7:
            break
        yield at, size
        at += size


def twenty_three_channels(path, index):
    """A copy whose frame `index` begins with a program configuration of 11
    channel pairs and a single channel (channel configuration 0 in its header):
    it decodes as 23 channels of no known order, which have no mix to stereo."""
    out = f"{path}.23ch.aac"
    data = bytearray(open(path, "rb").read())
    at, size = list(adts_frames(data))[index]
    bits = []
    put = lambda value, count: bits.extend((value >> i) & 1 for i in range(count - 1, -1, -1))
    put(5, 3); put(0, 4); put(1, 2); put(4, 4); put(12, 4); put(0, 4); put(0, 4); put(0, 2)
    put(0, 3); put(0, 4); put(0, 1); put(0, 1); put(0, 1)
    for i in range(12):
        put(1 if i < 11 else 0, 1); put(i if i < 11 else 0, 4)
    while len(bits) % 8:
        bits.append(0)
    put(0, 8)
    element = bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))
    frame = bytearray(data[at:at + 7]) + element + data[at + 7:at + size]
    n = len(frame)
    frame[2] &= 0xFE
    frame[3] = (frame[3] & 0x3C) | ((n >> 11) & 3)
    frame[4] = (n >> 3) & 0xFF
    frame[5] = (frame[5] & 0x1F) | ((n & 7) << 5)
    open(out, "wb").write(data[:at] + frame + data[at + size:])
    return out


def undecodable_from(path, seconds, header_bytes):
    """A copy whose packets from `seconds` on hold random bytes after their first `header_bytes`."""
    out = f"{path}.undecodable{os.path.splitext(path)[1]}"
    data = bytearray(open(path, "rb").read())
    r = random.Random(3)
    for line in run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "packet=pts_time,pos,size",
                     "-of", "csv=p=0", path]).splitlines():
        words = line.strip(",").split(",")
        if len(words) < 3 or not words[2].isdigit():
            continue
        when, size, pos = float(words[0]), int(words[1]), int(words[2])
        if when >= seconds:
            data[pos + header_bytes:pos + size] = bytes(r.randrange(256) for _ in range(size - header_bytes))
    open(out, "wb").write(data)
    return out


def ends(builds, checks, folder):
    print("Damage that ended songs early (60 s files): seconds decoded, and what the build said on stderr")
    cases = []
    adts = make(folder, "nopns.aac", 60, 44100)
    cases.append(("ADTS, a frame of 23 channels at 10 s", twenty_three_channels(adts, 430)))
    cases.append(("ADTS, undecodable from 20 s", undecodable_from(adts, 20, 7)))
    cases.append(("m4a, undecodable from 20 s", undecodable_from(make(folder, "m4a", 60, 44100), 20, 0)))
    flac = make(folder, "flac", 60, 44100)
    half = flac + ".half.flac"
    open(half, "wb").write(open(flac, "rb").read()[:os.path.getsize(flac) // 2])
    cases.append(("FLAC cut off at half", half))
    for name, path in cases:
        print(f"  {name}")
        for b in builds:
            r = subprocess.run([checks[b], "length", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            said = [l for l in r.stderr.splitlines() if l.startswith("kelvo:")]
            frames = int(fields(r.stdout).get("frames", 0))
            print(f"    {label(b):26} {frames / 44100:6.1f} s  {said[0] if said else '(nothing)'}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--only", choices=["whole", "damage", "stamp", "ends", "cost"])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--files", help="a folder to keep the generated files in (default: a temporary one)")
    parser.add_argument("builds", nargs="+")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as temporary:
        folder = args.files or temporary
        os.makedirs(folder, exist_ok=True)
        checks = {b: checker(b, folder) for b in args.builds} if args.only != "cost" else {}
        if args.only in (None, "whole"):
            whole(args.builds, checks, folder)
        if args.only in (None, "damage"):
            damaged(args.builds, checks, folder)
        if args.only in (None, "stamp"):
            stamp(args.builds, checks, folder)
        if args.only in (None, "ends"):
            ends(args.builds, checks, folder)
        if args.only in (None, "cost"):
            seek_compare.cost(args.builds, folder, args.runs)


if __name__ == "__main__":
    sys.exit(main())
