#!/usr/bin/env python3
"""Runs a set of CTest tests side by side, several rounds, ignoring RUN_SERIAL,
to show that they share nothing (displays, buses, sound servers, ports,
runtime folders). Each test runs as CTest would run it (its command, working
folder, environment and time-out); a failing run's output is printed.

Usage: parallel_check.py BUILD_DIR [--regex RE] [--jobs N] [--rounds N]
Without --regex it runs every desktop test: each test that starts a display,
session bus or sound server of its own, found from what it runs (see
is_desktop), so that a new desktop test joins without being named here.
"""
import argparse, json, os, re, signal, subprocess, sys, tempfile, time
from concurrent.futures import ThreadPoolExecutor

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The scripts and programs that give a test a session of its own.
SESSION_SCRIPTS = ("xvfb_session.sh", "with_xvfb.sh", "private_session.sh")
SESSION_PROGRAMS = ("dbus-run-session",)
# The test helpers that start an X server (or a whole desktop) for a test case.
SESSION_HEADERS = re.compile(r'#include "tests/support/(own_display|x_server|desktop_run)\.h"')
SUITE = re.compile(r"\b(?:TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\s*\(\s*(\w+)\s*,")


def desktop_suites():
    """The test suites of the sources that include a session helper."""
    suites = set()
    for folder, _, files in os.walk(os.path.join(SOURCE, "tests")):
        for name in files:
            if not name.endswith(".cpp"):
                continue
            with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                text = f.read()
            if SESSION_HEADERS.search(text):
                suites.update(SUITE.findall(text))
    return suites


def is_desktop(name, command, suites):
    """A script or program that starts a session, a script that sources one of
    them, or a test case of a suite whose source starts an X server."""
    for word in command:
        base = os.path.basename(word)
        if base in SESSION_SCRIPTS or base in SESSION_PROGRAMS:
            return True
        if word.endswith(".sh") and os.path.isfile(word):
            with open(word, encoding="utf-8", errors="replace") as f:
                text = f.read()
            if any(script in text for script in SESSION_SCRIPTS):
                return True
    # CTest names a discovered case SUITE.CASE, or PREFIX/SUITE.CASE/PARAMETER.
    return "." in name and name.split(".")[0].split("/")[-1] in suites


def tests_of(build, regex):
    selection = ["-R", regex] if regex else []
    listing = subprocess.run(["ctest", "--show-only=json-v1", *selection], cwd=build, check=True,
                             capture_output=True, text=True).stdout
    suites = None if regex else desktop_suites()
    found = []
    for t in json.loads(listing)["tests"]:
        if suites is not None and not is_desktop(t["name"], t.get("command", []), suites):
            continue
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
    parser.add_argument("--regex", help="the tests to run instead of the desktop tests")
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
