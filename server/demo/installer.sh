#!/bin/sh
# The demo catalogue's installer: it installs nothing and only records that
# it ran, in $KELVO_DEMO_INSTALLER_MARK or else
# $XDG_STATE_HOME/kelvo/demo-installer-ran.
mark="${KELVO_DEMO_INSTALLER_MARK:-${XDG_STATE_HOME:-$HOME/.local/state}/kelvo/demo-installer-ran}"
mkdir -p "$(dirname "$mark")" || exit 1
date -u '+%Y-%m-%dT%H:%M:%SZ' >>"$mark"
