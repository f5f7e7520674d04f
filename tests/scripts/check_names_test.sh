#!/bin/sh
# The names check passes on the tree as it is, and on a copy of the sources
# it tells each planted name apart: one in code is found, one only in a
# string is text, and both pass; one named only in a comment, or nowhere,
# fails the check and is named.
set -eu
src=$(cd "$(dirname "$0")/../.." && pwd)
check="python3 $src/scripts/check_names.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

out=$($check "$src/scripts/expected_names.txt") || { echo "the tree itself fails the check"; echo "$out" | grep -v '^found\|^text'; exit 1; }
echo "$out" | tail -n 1 | grep -q ' 0 comment, 0 missing$' || { echo "unexpected summary: $(echo "$out" | tail -n 1)"; exit 1; }

dirs="app kit widget online playback engine platform foundation server"
for d in $dirs; do cp -r "$src/$d" "$work/$d"; done
cat >>"$work/app/common/globals.h" <<'CPP'
// plantedInComment is named here only.
/* plantedInBlock too, across
   two lines */
inline int plantedInCode = 0;  // plantedInCode is also named in this comment
inline const char* plantedText = "plantedInString";
inline const char* plantedRaw = R"(plantedInRaw "quoted")";
CPP

# NAME, the exit status the check must give with it listed, and the state it must print.
while read -r name status state; do
    cp "$src/scripts/expected_names.txt" "$work/names.txt"
    echo "$name" >>"$work/names.txt"
    set +e
    # shellcheck disable=SC2086
    got=$(cd "$work" && $check "$work/names.txt" $dirs)
    rc=$?
    set -e
    [ "$rc" -eq "$status" ] || { echo "$name: exit $rc, wanted $status"; exit 1; }
    echo "$got" | grep -q "^$state *$name\\b" || { echo "$name: not reported as $state"; echo "$got" | grep "$name"; exit 1; }
done <<'CASES'
plantedInCode 0 found
plantedInString 0 text
plantedInRaw 0 text
plantedInComment 1 comment
plantedInBlock 1 comment
plantedNowhere 1 missing
CASES
echo ok
