#!/usr/bin/python3
"""Reads the duration and size of every audio file directly inside the given
folders, the way Kelvo's folder scan lists them, with mutagen. Prints the
file count, the sum of the durations (whole seconds per file, as the local
list shows them) and the time."""
import os
import sys
import time

import mutagen

EXTENSIONS = ("mp3", "flac", "wav", "wma", "ogg", "ape", "m4a")


def scan(folders):
    count = 0
    total_s = 0
    for folder in folders:
        names = sorted(os.listdir(folder))
        for ext in EXTENSIONS:
            for name in names:
                if not name.lower().endswith("." + ext):
                    continue
                path = os.path.join(folder, name)
                if not os.path.isfile(path):
                    continue
                length = 0.0
                try:
                    audio = mutagen.File(path)
                    if audio is not None and audio.info is not None:
                        length = audio.info.length
                except Exception:
                    length = 0.0
                os.path.getsize(path)
                total_s += int(length)
                count += 1
    return count, total_s


def main():
    start = time.perf_counter()
    count, total_s = scan(sys.argv[1:])
    elapsed = (time.perf_counter() - start) * 1000
    print(f"mutagen: {count} files, durations {total_s} s (whole seconds per file), {elapsed:.0f} ms")


if __name__ == "__main__":
    main()
