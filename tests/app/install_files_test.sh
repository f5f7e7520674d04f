#!/bin/bash
# The files the install writes itself (the icons and the menu entry).
# install_manifest.txt lists every file the install put under the prefix, so
# a removal by it leaves no file behind, and no menu entry naming a deleted
# program. A file that cannot be written fails the install with its name and
# leaves the file that was there whole, with no temporary file beside it:
#   a full disk        a small tmpfs, filled (where the test may mount one),
#   a file-size limit  what a full disk does to a write, possible anywhere,
#   an unwritable folder  (not as root, whom permission bits do not stop).
# Usage: install_files_test.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "install_files: $*"; failed=1; }

prefix="$work/prefix with blank"
manifest="$build/install_manifest.txt"
install() { cmake --install "$build" --prefix "$prefix"; }

install >"$work/install.log" 2>&1 || { cat "$work/install.log"; echo "install_files: the install failed"; exit 1; }
menu_entry="$prefix/share/applications/kelvo.desktop"
icon="$prefix/share/icons/hicolor/16x16/apps/kelvo.png"
[[ -s "$menu_entry" && -s "$icon" ]] || { echo "install_files: no menu entry or icon"; exit 1; }

unlisted="$(comm -23 <(find "$prefix" ! -type d | sort) <(sort "$manifest"))"
[[ -z "$unlisted" ]] || fail "install_manifest.txt lacks what the install wrote: $unlisted"
xargs -d '\n' rm -f -- <"$manifest"
left="$(find "$prefix" ! -type d)"
[[ -z "$left" ]] || fail "a removal by install_manifest.txt left: $left"

# Installed again; each case below then installs over it and must fail.
install >"$work/install.log" 2>&1 || { cat "$work/install.log"; echo "install_files: the install failed"; exit 1; }
cp "$menu_entry" "$work/menu_entry.before"
cp "$icon" "$work/icon.before"

# expect_failure WHAT FILE BEFORE RUN...: RUN installs over the prefix and
# must fail naming FILE, leaving it as BEFORE (a copy) and no temporary file
# beside it.
expect_failure() {
    local what="$1" file="$2" before="$3"
    shift 3
    if "$@" >"$work/failed.log" 2>&1; then
        fail "$what: the install succeeded"
    elif ! grep -qF "cannot write $file" "$work/failed.log"; then
        fail "$what: the install's failure does not name $file:"
        cat "$work/failed.log"
    fi
    cmp -s "$file" "$before" || fail "$what: $file is no longer what was installed before"
    local temporary
    temporary="$(find "$(dirname "$file")" -name "$(basename "$file").*")"
    [[ -z "$temporary" ]] || fail "$what: a temporary file stayed: $temporary"
}

# A full disk: the folder of the menu entry is a small tmpfs filled to the
# last byte, in a mount namespace of this test's own. What it holds after the
# failed install is looked at from inside: no entry, whole or empty.
mount_as=()
if command -v mount >/dev/null; then
    if [[ $(id -u) == 0 ]] && unshare -m true 2>/dev/null; then
        mount_as=(unshare -m)
    elif unshare -rm true 2>/dev/null; then
        mount_as=(unshare -rm)
    fi
fi
if ((${#mount_as[@]})); then
    export build prefix
    full_disk() {
        "${mount_as[@]}" bash -c '
            folder="$prefix/share/applications"
            mount -t tmpfs -o size=64k tmpfs "$folder" || exit 0
            dd if=/dev/zero of="$folder/filler" bs=1k 2>/dev/null
            cmake --install "$build" --prefix "$prefix"
            status=$?
            find "$folder" -name "kelvo.desktop*" -printf "left in the full folder: %p (%s bytes)\n"
            exit $status'
    }
    if full_disk >"$work/failed.log" 2>&1; then
        fail "a full disk: the install succeeded"
    elif ! grep -qF "cannot write $menu_entry" "$work/failed.log"; then
        fail "a full disk: the install's failure does not name $menu_entry:"
        cat "$work/failed.log"
    fi
    ! grep 'left in the full folder' "$work/failed.log" || fail "a full disk: a file was left"
else
    echo "install_files: no tmpfs can be mounted here; the file-size limit makes the disk full instead"
fi

# A file-size limit of 0: every write fails (EFBIG) as on a full disk. The
# programs are already there and not copied again; the log is written by a
# process outside the limit.
size_limit() { (trap '' XFSZ; ulimit -f 0; install) 2>&1 | cat; }
expect_failure "a file-size limit" "$icon" "$work/icon.before" size_limit

if [[ $(id -u) != 0 ]]; then
    chmod 0555 "$(dirname "$icon")"
    expect_failure "an unwritable folder" "$icon" "$work/icon.before" install
    chmod 0755 "$(dirname "$icon")"
fi

((failed == 0)) || exit 1
echo "install_files: ok"
