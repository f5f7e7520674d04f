#!/usr/bin/env python3
"""Checks that every name of a list is one the code defines or uses.

Usage: scripts/check_names.py NAMES_FILE [SOURCE_DIR...]

NAMES_FILE holds one identifier a line ('#' starts a comment). Each name is
looked for as a whole word in the C++ sources (.h, .cpp) under the source
folders, with comments and string literals left out. Prints for each name
"found" with the first file whose code has it (a data member may carry the
house's trailing underscore), "text" where only a string literal holds it
(a setting's or a reply member's name), "comment" where only a comment names
it, or "missing". Exits 1 when any is named only in a comment or is missing:
a comment names only what the code has.
"""

import pathlib
import re
import sys

DEFAULT_DIRS = ["app", "kit", "widget", "online", "playback", "engine",
                "platform", "foundation", "server"]

# Comments, and string or character literals (raw strings included), so that
# only code counts.
TOKEN = re.compile(
    r'//[^\n]*'
    r'|/\*.*?\*/'
    r'|R"([^(\s]*)\(.*?\)\1"'
    r'|"(?:\\.|[^"\\\n])*"'
    r"|'(?:\\.|[^'\\\n])*'",
    re.S)
WORD = re.compile(r'[A-Za-z_][A-Za-z0-9_]*')


def words(path):
    """The words of the file's code, of its comments and of its literals."""
    text = path.read_text(encoding="utf-8", errors="replace")
    code = TOKEN.sub(" ", text)
    comments, literals = [], []
    for m in TOKEN.finditer(text):
        (comments if m.group(0).startswith("/") else literals).append(m.group(0))
    return (set(WORD.findall(code)), set(WORD.findall(" ".join(comments))),
            set(WORD.findall(" ".join(literals))))


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    names = []
    for line in pathlib.Path(argv[1]).read_text(encoding="utf-8").splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            names.append(line)
    root = pathlib.Path(__file__).resolve().parent.parent
    dirs = argv[2:] or [str(root / d) for d in DEFAULT_DIRS]

    in_code, in_comment, in_text = {}, {}, {}
    for d in dirs:
        base = pathlib.Path(d)
        for path in sorted(base.rglob("*")):
            if path.suffix not in (".h", ".cpp") or not path.is_file():
                continue
            for found, where in zip(words(path), (in_code, in_comment, in_text)):
                for word in found:
                    where.setdefault(word, path)

    def shown(path):
        try:
            return path.relative_to(root)
        except ValueError:
            return path

    counts = {"found": 0, "text": 0, "comment": 0, "missing": 0}
    for name in names:
        if name in in_code:
            state, path = "found", in_code[name]
        elif name + "_" in in_code:
            state, path = "found", in_code[name + "_"]
        elif name in in_text:
            state, path = "text", in_text[name]
        elif name in in_comment:
            state, path = "comment", in_comment[name]
        else:
            state, path = "missing", None
        counts[state] += 1
        print(f"{state:8}{name}" + (f" ({shown(path)})" if path else ""))
    print(", ".join(f"{n} {state}" for state, n in counts.items()))
    return 1 if counts["comment"] or counts["missing"] else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
