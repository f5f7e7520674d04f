#!/bin/bash
# Kelvo's folder scan against a mutagen script reading the same durations,
# over a folder of 5,000 generated files in the seven formats; then the time
# from the local list's double-click handler to the first samples handed to
# the output for a local MP3, with the output device awake and after it rested.
# Usage: playback_bench.sh PLAYBACK_BENCH_BINARY [FILES]
set -euo pipefail
bench="$(readlink -f "$1")"
files="${2:-5000}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
export KELVO_REGISTRY="$work/registry.sqlite3"
mkdir -p "$HOME" "$work/templates" "$work/music"

echo "making $files files..."
for ext in mp3 flac wav wma ogg m4a; do
    case $ext in
        mp3) codec=(-c:a libmp3lame -b:a 128k) ;;
        flac) codec=(-c:a flac) ;;
        wav) codec=(-c:a pcm_s16le) ;;
        wma) codec=(-c:a wmav2 -b:a 128k) ;;
        ogg) codec=(-c:a libvorbis -q:a 4) ;;
        m4a) codec=(-c:a aac -b:a 128k) ;;
    esac
    for seconds in 5 30 200; do
        ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=$seconds" \
            -ac 2 -ar 44100 "${codec[@]}" "$work/templates/t$seconds.$ext"
    done
done
for seconds in 5 30 200; do
    java -jar /usr/share/java/jmac.jar c2 "$work/templates/t$seconds.wav" "$work/templates/t$seconds.ape" >/dev/null
done
/usr/bin/python3 - "$work/templates" "$work/music" "$files" <<'PY'
import os, shutil, sys
templates, out, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
names = sorted(os.listdir(templates))
for i in range(n):
    t = names[i % len(names)]
    shutil.copyfile(os.path.join(templates, t), os.path.join(out, f"Song {i:05d} - {t}"))
PY

here="$(dirname "$(readlink -f "$0")")"
echo "scan (three rounds, interleaved; the files are in the page cache after the making):"
for round in 1 2 3; do
    "$bench" scan "$work/music"
    /usr/bin/python3 "$here/mutagen_scan.py" "$work/music"
done

echo "first samples:"
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/out.raw" QT_QPA_PLATFORM=offscreen
"$bench" first-samples "$work/templates/t30.mp3"
"$bench" first-samples "$work/templates/t30.mp3" 2500
