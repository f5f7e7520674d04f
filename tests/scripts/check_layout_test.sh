#!/bin/sh
# The layout check passes on the tree as it is and fails on a copy of app/
# with one upward include, one circle in the allowed folders, or a companion
# naming the main window's controls.
set -eu
src=$(cd "$(dirname "$0")/../.." && pwd)
check="python3 $src/scripts/check_layout.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

$check >/dev/null || { echo "the tree itself fails the check"; exit 1; }

fresh() { rm -rf "$work/app"; cp -r "$src/app" "$work/app"; }
expect_fault() {
    what=$1 pattern=$2
    if out=$($check "$work/app"); then
        echo "not caught: $what"; exit 1
    fi
    echo "$out" | grep -q "$pattern" || { echo "caught, but not named: $what"; echo "$out"; exit 1; }
}

fresh
printf '#include "app/program/closing.h"\n' >> "$work/app/main_window/play_page.cpp"
expect_fault "an upward include" "main_window/play_page.cpp includes app/program/closing.h"

fresh
sed -i 's/^# May include: .*/# May include: settings/' "$work/app/common/sources.cmake"
expect_fault "a circle" "make a circle"

fresh
printf '#include "app/main_window/main_window_controls.h"\n' >> "$work/app/companions/mini_window.cpp"
expect_fault "a companion naming the main window's controls" "names another window's controls"
echo ok
