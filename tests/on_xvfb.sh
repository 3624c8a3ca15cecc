#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: the Tarvoli developers
# Runs a test program on a virtual X server of its own (Xvfb), on Qt's xcb
# platform, for what only a real X server shows, such as another program
# pasting the window's copy. Usage: on_xvfb.sh PROGRAM [ARGS]
# Exits with 77 (skipped) only where Xvfb or xclip, which
# scripts/install-deps.sh installs, is missing.
set -euo pipefail
skip() {
    echo "SKIP: $*; scripts/install-deps.sh installs it" >&2
    exit 77
}
command -v Xvfb >/dev/null || skip "Xvfb (xvfb) is missing"
command -v xclip >/dev/null || skip "xclip is missing"

scratch=$(mktemp -d)
xvfb=
cleanup() {
    [ -z "$xvfb" ] || { kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; }
    rm -rf "$scratch"
}
trap cleanup EXIT
# The X server picks a free display and writes its number.
mkfifo "$scratch/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$scratch/display" &
xvfb=$!
read -r display <"$scratch/display"
export DISPLAY=:$display QT_QPA_PLATFORM=xcb
"$@"
