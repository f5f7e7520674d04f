#!/usr/bin/env python3
"""Runs a set of CTest tests side by side, several rounds, ignoring RUN_SERIAL,
to show that they share nothing (displays, buses, sound servers, ports,
runtime folders). Each test runs as CTest would run it (its command, working
folder, environment and time-out); a failing run's output is printed.

Usage: parallel_check.py BUILD_DIR [--regex RE] [--jobs N] [--rounds N]
The default regex names the desktop tests.
"""
import argparse, json, os, signal, subprocess, sys, tempfile, time
from concurrent.futures import ThreadPoolExecutor

DESKTOP = ("^(SpectrumOnASoundServer|FormDragX11|NewUser\\.|DesktopLyricsSession|TrayDesktop|LoginDesktop|"
           "Sessions/XServerGone|desktop_screenshots|taskbar_thumbnails_mpris|catalogue_pages_x11|login_screenshots|"
           "install_prefix|mpris_playerctl|xdg_open_song|restart_restores_playing_song|perchlet_desktop|"
           "vip_perchlet_desktop|perchlet_desktop_icons|wayland_session)")


def tests_of(build, regex):
    listing = subprocess.run(["ctest", "--show-only=json-v1", "-R", regex], cwd=build, check=True,
                             capture_output=True, text=True).stdout
    found = []
    for t in json.loads(listing)["tests"]:
        props = {p["name"]: p["value"] for p in t.get("properties", [])}
        env = dict(os.environ)
        for entry in props.get("ENVIRONMENT", []):
            name, _, value = entry.partition("=")
            env[name] = value
        found.append({"name": t["name"], "command": t["command"], "cwd": props.get("WORKING_DIRECTORY", build),
                      "env": env, "timeout": float(props.get("TIMEOUT", 1500))})
    return found


def run(test):
    with tempfile.TemporaryFile() as out:
        start = time.monotonic()
        p = subprocess.Popen(test["command"], cwd=test["cwd"], env=test["env"], stdin=subprocess.DEVNULL,
                             stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            rc = p.wait(timeout=test["timeout"])
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
            rc = "timeout"
        out.seek(0)
        return test["name"], rc, time.monotonic() - start, out.read().decode("utf-8", "replace")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--regex", default=DESKTOP)
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    tests = tests_of(os.path.abspath(args.build), args.regex)
    if not tests:
        sys.exit("parallel_check: no test matches")
    failed = 0
    for round_ in range(1, args.rounds + 1):
        start = time.monotonic()
        with ThreadPoolExecutor(max_workers=args.jobs) as pool:
            results = list(pool.map(run, tests))
        for name, rc, seconds, output in results:
            if rc != 0:
                failed += 1
                print(f"--- round {round_}: {name} failed ({rc}) after {seconds:.1f} s\n{output[-6000:]}")
        print(f"round {round_}: {sum(r[1] == 0 for r in results)}/{len(results)} passed, "
              f"{time.monotonic() - start:.0f} s at -j{args.jobs}", flush=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
