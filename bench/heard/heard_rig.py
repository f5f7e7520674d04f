#!/usr/bin/env python3
"""Reads heard_rig's runs (kelvo-EXT-N.txt, mpv-EXT-N.txt in a folder) and
prints each player's lead over the heard click at the start (the click at
2 s), after the seek to 5 s (6 s) and after the pause (8 s), side by side,
and the wobble of the position (how far single readings stray from a steady
clock between the events)."""
import glob, os, statistics, sys

folder = sys.argv[1]
moments = {2: "start", 6: "after seek", 8: "after pause"}


def read(path):
    events = {"pos": [], "click": [], "seek": [], "pause": [], "resume": []}
    for line in open(path):
        kind, t, v = line.split()
        events[kind].append((float(t), float(v)))
    return events


def fresh(polls):
    """The readings where the value changed: a player that updates its
    position only now and then (mpv, once per audio buffer) is exact at those
    moments and stale in between; Kelvo's value changes at every reading."""
    out = polls[:1]
    for t, p in polls[1:]:
        if p != out[-1][1]:
            out.append((t, p))
    return out


def position_at(polls, t):
    """The position at t, from the latest fresh reading before it, moving on
    in real time (the clock every view of a position runs between updates)."""
    before = [(tp, p) for tp, p in fresh(polls) if tp <= t]
    if not before:
        return None
    tp, p = before[-1]
    return p + (t - tp)


def analyse(path):
    e = read(path)
    polls = e["pos"]
    leads = {}
    for t, _ in e["click"]:
        p = position_at(polls, t)
        if p is None:
            continue
        second = min(moments, key=lambda s: abs(p - s))
        if abs(p - second) < 0.3 and second not in leads:
            leads[second] = (p - second) * 1000
    # Wobble: readings against a clock at the output rate, over the steady
    # stretches while playing: from 0.5 s after the start (or the seek, or
    # the resume) to the next event.
    # (Kelvo shows the last song's place until the file starts.)
    begun = next((i for i, (t, p) in enumerate(polls) if p < 0.5), 0)
    moving = next((t for t, p in polls[begun:] if p > 0.05), polls[0][0])
    stretches = [(moving, (e["seek"] or [(polls[-1][0], 0)])[0][0])]
    if e["seek"] and e["pause"]:
        stretches.append((e["seek"][0][0], e["pause"][0][0]))
    if e["resume"]:
        stretches.append((e["resume"][0][0], polls[-1][0]))
    wobble = []
    for a, b in stretches:
        stretch = [(t, p) for t, p in polls if a + 0.5 <= t <= b - 0.05]
        if len(stretch) < 20:
            continue
        offsets = [p - t for t, p in stretch]
        mid = statistics.median(offsets)
        wobble += [abs(o - mid) * 1000 for o in offsets]
    return leads, wobble


def summary(values):
    if not values:
        return "      -"
    return f"{statistics.median(values):+7.1f}"


print("Lead of the position over the heard click, ms (median of the rounds; + = ahead of the sound)")
print(f"{'file':6} {'moment':12} {'kelvo':>8} {'mpv':>8} {'kelvo-mpv':>10}")
all_k, all_m = [], []
for ext in ("wav", "flac", "mp3"):
    runs = {}
    for player in ("kelvo", "mpv"):
        runs[player] = [analyse(p) for p in sorted(glob.glob(os.path.join(folder, f"{player}-{ext}-*.txt")))]
    for second, name in moments.items():
        k = [r[0][second] for r in runs["kelvo"] if second in r[0]]
        m = [r[0][second] for r in runs["mpv"] if second in r[0]]
        diff = f"{statistics.median(k) - statistics.median(m):+10.1f}" if k and m else "         -"
        print(f"{ext:6} {name:12} {summary(k):>8} {summary(m):>8} {diff}   ({len(k)}/{len(m)} runs)")
    for player, store in (("kelvo", all_k), ("mpv", all_m)):
        for r in runs[player]:
            store += r[1]


def wob(values):
    if not values:
        return "-"
    values = sorted(values)
    return f"±{values[len(values) // 2]:.1f} median, ±{values[int(len(values) * 0.99)]:.1f} p99, ±{values[-1]:.1f} max"


print("Wobble of single readings against a steady clock (ms):")
print(f"  kelvo {wob(all_k)}")
print(f"  mpv   {wob(all_m)}")
