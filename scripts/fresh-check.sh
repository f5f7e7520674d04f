#!/bin/bash
# Proves that `make test` passes on a fresh Debian 12 machine: builds a minimal
# root with mmdebstrap (no recommended packages; only ca-certificates, git,
# make and sudo on top of apt), from this machine's configured apt sources,
# clones this repository's current commit into it, and runs `make test` there
# as an ordinary user with sudo, under chroot. Prints the first failing step
# and the wall time. Needs root and the mmdebstrap package; downloads every
# package the project lists, so it takes a while.
#
# With --run it proves `make run` instead: its set-up installs the run lists
# only (no test tool, no benchmark peer), and Kelvo, started by scripts/run.sh
# as `make run` does, shows its first window (the agreement) on an X server
# that the check adds afterwards (xvfb and xdotool, the check's own tools).
#
# Usage: scripts/fresh-check.sh [--keep] [--run] [ROOT_DIR]
#   --keep    leave the root in place afterwards (to look into a failure)
#   --run     check `make run` rather than `make test`
#   ROOT_DIR  where to build the root (default: a new folder under /var/tmp)
set -euo pipefail

keep=0
mode=test
while [[ "${1:-}" == --* ]]; do
    case "$1" in
        --keep) keep=1 ;;
        --run) mode=run ;;
        *) echo "fresh-check: unknown option $1"; exit 2 ;;
    esac
    shift
done
if [[ "$(id -u)" != 0 ]]; then exec sudo "$0" "$@"; fi
command -v mmdebstrap >/dev/null || { echo "fresh-check: needs mmdebstrap (apt-get install mmdebstrap)"; exit 2; }

repo="$(cd "$(dirname "$0")/.." && pwd)"
commit="$(git -C "$repo" rev-parse HEAD)"
root="${1:-$(mktemp -d /var/tmp/kelvo-fresh.XXXXXX)}"
mkdir -p "$root"
chmod 0755 "$root"
log="$(mktemp /var/tmp/kelvo-fresh-log.XXXXXX)"
start=$SECONDS
step=""

cleanup() {
    local rc=$?
    for m in dev sys proc; do
        if mountpoint -q "$root/$m"; then umount -R "$root/$m" || umount -Rl "$root/$m"; fi
    done
    local wall=$((SECONDS - start))
    if ((rc == 0)); then
        echo "fresh-check: make $mode passed in a fresh Debian 12 root (commit $commit)"
    else
        echo "fresh-check: FAILED at step: $step"
        # Where inside `make test` it stopped: the first failed build edge,
        # failed tests, or the make target.
        grep -m 5 -E '^FAILED: |The following tests FAILED|^[[:space:]]+[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted|Not Run)\)|^make: \*\*\* |^E: ' "$log" || true
        echo "fresh-check: last lines of the log ($log):"
        tail -n 25 "$log"
    fi
    echo "fresh-check: wall time $((wall / 60)) min $((wall % 60)) s"
    if ((keep == 0)); then rm -rf --one-file-system "$root"; else echo "fresh-check: root kept in $root"; fi
    exit "$rc"
}
trap cleanup EXIT

run_step() {
    step="$1"
    shift
    echo "fresh-check: $step" | tee -a "$log"
    "$@" >>"$log" 2>&1
}

# The sources apt reads on this machine (sources.list and sources.list.d).
sources=()
[[ -s /etc/apt/sources.list ]] && sources+=(/etc/apt/sources.list)
for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [[ -s "$f" ]] && sources+=("$f")
done
((${#sources[@]} > 0)) || { step="apt sources"; echo "no apt sources configured" >>"$log"; exit 1; }

run_step "bootstrap a minimal Debian 12 root in $root" \
    mmdebstrap --variant=apt --aptopt='APT::Install-Recommends "false"' \
    --include=ca-certificates,git,make,sudo bookworm "$root" "${sources[@]}"

# A new user who may use sudo without a password, as on a fresh desktop.
run_step "create the user" chroot "$root" useradd --create-home --shell /bin/bash kelvo
echo 'kelvo ALL=(ALL) NOPASSWD:ALL' >"$root/etc/sudoers.d/kelvo"
chmod 0440 "$root/etc/sudoers.d/kelvo"

run_step "clone the project ($commit)" git clone --quiet "$repo" "$root/home/kelvo/kelvo"
git -C "$root/home/kelvo/kelvo" checkout --quiet "$commit" >>"$log" 2>&1
chroot "$root" chown -R kelvo:kelvo /home/kelvo/kelvo

step="mount /proc, /sys and /dev"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys" && mount --make-rslave "$root/sys"
mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev"

as_user() {
    chroot "$root" /usr/sbin/runuser -u kelvo -- \
        env -i HOME=/home/kelvo USER=kelvo LOGNAME=kelvo SHELL=/bin/bash LANG=C.UTF-8 \
        PATH=/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin \
        bash -c "$1"
}

if [[ "$mode" == test ]]; then
    run_step "make test (log: $log)" as_user 'cd ~/kelvo && make test'
    tail -n 5 "$log"
    exit 0
fi

# `make run` up to the start of Kelvo: its set-up and build. What it asked
# apt for by name is what apt marks as installed by hand; a test or bench
# package that only came as another package's dependency (python3 through
# GLib's tools, say) was not asked for.
before="$(chroot "$root" apt-mark showmanual | sort)"
run_step "make build-run (log: $log)" as_user 'cd ~/kelvo && make build-run'
step="no test tool or benchmark peer installed by make run"
echo "fresh-check: $step" | tee -a "$log"
lists="$root/home/kelvo/kelvo/scripts/packages"
asked="$(comm -13 <(echo "$before") <(chroot "$root" apt-mark showmanual | sort))"
others="$(comm -23 <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$lists"/{test,bench}/*.txt | grep -v '^$' | sort -u) \
                   <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$lists"/run/*.txt | grep -v '^$' | sort -u))"
extra="$(comm -12 <(echo "$asked") <(echo "$others"))"
echo "make run asked for: $(echo $asked)" >>"$log"
if [[ -n "$extra" ]]; then echo "asked for beyond the run lists: $(echo $extra)" >>"$log"; exit 1; fi

run_step "the check's own X server and window tools" chroot "$root" apt-get install -y -qq --no-install-recommends xvfb xdotool
run_step "Kelvo started as make run starts it shows its agreement window" as_user '
    set -e
    cd ~/kelvo
    fifo="$(mktemp -u)"; mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp 3>"$fifo" & xvfb=$!
    read -r n <"$fifo"; export DISPLAY=":$n"
    export XDG_RUNTIME_DIR="$(mktemp -d)"
    setsid bash scripts/run.sh build >"$HOME/run.log" 2>&1 & run=$!
    found=""
    for _ in $(seq 600); do
        if found="$(xdotool search --onlyvisible --name "^用户许可\$" 2>/dev/null | head -1)" && [[ -n "$found" ]]; then break; fi
        kill -0 "$run" 2>/dev/null || break
        sleep 0.1
    done
    kill -- -"$run" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    cat "$HOME/run.log"
    [[ -n "$found" ]] && echo "the agreement window is up: $found"'
tail -n 5 "$log"
