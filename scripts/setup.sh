#!/bin/bash
# Installs the Debian packages of the given purposes; does nothing when all are there.
#   scripts/setup.sh run           building and running Kelvo (make run)
#   scripts/setup.sh run test      and the test suite (make test)
#   scripts/setup.sh run test bench   and the benchmarks' peers (make bench, make build)
# Without an argument: every purpose. The lists live in scripts/packages/PURPOSE/*.txt,
# one package a line, '#' starts a comment.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

purposes=("$@")
((${#purposes[@]})) || purposes=(run test bench)
lists=()
for purpose in "${purposes[@]}"; do
    [[ -d "$here/packages/$purpose" ]] || { echo "setup: no package lists for '$purpose' (run, test or bench)" >&2; exit 2; }
    lists+=("$here/packages/$purpose"/*.txt)
done

# Every list belongs to a purpose: a list outside those folders would be missed.
stray=("$here"/packages/*.txt)
if [[ -e "${stray[0]}" ]]; then
    echo "setup: ${stray[*]} belong in scripts/packages/run, test or bench" >&2
    exit 2
fi

mapfile -t wanted < <(cat "${lists[@]}" | sed -e 's/#.*//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u)

missing=()
for pkg in "${wanted[@]}"; do
    status="$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)"
    [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

echo "setup: installing ${missing[*]}"
sudo=()
if [[ "$(id -u)" != 0 ]]; then sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
