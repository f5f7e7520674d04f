#!/usr/bin/env python3
"""Checks that the includes between app/'s folders run one way.

Usage: scripts/check_layout.py [--tree] [APP_DIR]

Each folder of app/ has a sources.cmake whose first comment says what lives
there (its first line in short) and ends with a line "# May include:
FOLDER ...". The script reads
every #include "app/FOLDER/..." of the folder's files (and of app/ itself),
prints the arrows between folders with their counts, and fails when an
include reaches a folder not on that line, when the lines allow a circle, or
when a file outside main_window/, its pages and the program names the main
window's controls. With --tree it first prints the folders, one line each.
"""

import pathlib
import re
import sys

APP = pathlib.Path(__file__).resolve().parent.parent / "app"
INCLUDE = re.compile(r'^\s*#\s*include\s+"app/([^/"]+)/([^"]+)"', re.M)
MAY = re.compile(r"^#\s*May include:\s*(.*)$", re.M)

# A window's controls header is for the window itself, the pages built into
# it and the program that assembles it; other windows use its small interface.
CONTROLS = {
    "main_window/main_window_controls.h": {"main_window", "online_pages", "settings", "program"},
    "online_pages/login_window_controls.h": {"online_pages"},
}


def folders():
    out = {}
    for d in sorted(p for p in APP.iterdir() if p.is_dir()):
        cmake = d / "sources.cmake"
        if not cmake.exists():
            sys.exit(f"app/{d.name}: no sources.cmake")
        text = cmake.read_text(encoding="utf-8")
        m = MAY.search(text)
        if not m:
            sys.exit(f"app/{d.name}/sources.cmake: no '# May include:' line")
        allowed = set(m.group(1).split()) - {"nothing"}
        allowed = {a for a in allowed if (APP / a).is_dir()}
        first = text.splitlines()[0].lstrip("# ").rstrip()
        out[d.name] = (allowed, first)
    return out


def circle(allowed):
    """A circle in the allowed arrows, or None."""
    state = {}

    def visit(f, path):
        state[f] = 1
        for g in sorted(allowed[f][0]):
            if state.get(g) == 1:
                return path + [g]
            if g not in state:
                found = visit(g, path + [g])
                if found:
                    return found
        state[f] = 2
        return None

    for f in sorted(allowed):
        if f not in state:
            found = visit(f, [f])
            if found:
                return found
    return None


def layered(info):
    """The folders from the one that includes no other up."""
    depth = {}

    def of(f):
        if f not in depth:
            depth[f] = 1 + max((of(g) for g in info[f][0]), default=-1)
        return depth[f]

    return sorted(info, key=lambda f: (of(f), f))


def main(argv):
    global APP
    dirs = [a for a in argv if not a.startswith("--")]
    if dirs:
        APP = pathlib.Path(dirs[0]).resolve()
    info = folders()
    loop = circle(info)
    if "--tree" in argv:
        print("app/")
        for name in (layered(info) if not loop else info):
            about = info[name][1]
            print(f"  {name + '/':15} {about}")
        print()
    faults = []
    if loop:
        faults.append("the allowed includes make a circle: " + " -> ".join(loop))
    arrows = {}
    for path in sorted(APP.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        rel = path.relative_to(APP)
        src = rel.parts[0] if len(rel.parts) > 1 else "."
        for m in INCLUDE.finditer(path.read_text(encoding="utf-8")):
            dst, header = m.group(1), m.group(1) + "/" + m.group(2)
            if dst != src:
                arrows[(src, dst)] = arrows.get((src, dst), 0) + 1
                if src == "." or dst not in info.get(src, (set(), ""))[0]:
                    faults.append(f"app/{rel} includes app/{header}")
            users = CONTROLS.get(header)
            if users is not None and src not in users:
                faults.append(f"app/{rel} names another window's controls: app/{header}")
    order = layered(info) if not loop else list(info)
    for (src, dst), n in sorted(arrows.items(), key=lambda a: (order.index(a[0][0]) if a[0][0] in order else -1,
                                                              order.index(a[0][1]))):
        print(f"{src:13} -> {dst:13} {n:3} include(s)")
    for f in faults:
        print("FAULT:", f)
    print(f"{len(arrows)} arrows between folders, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
