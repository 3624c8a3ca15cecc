#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: the Tarvoli developers
# Drives the window through AT-SPI, the accessibility bus that screen readers
# use: a private session bus, the accessibility bus and a virtual X server of
# its own, so that nothing of the desktop it runs on is touched.
# Usage: atspi_test.sh TARVOLI
# Exits with 77 (skipped) only where the packages that
# scripts/install-deps.sh installs are missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

skip() {
    echo "SKIP: $*; scripts/install-deps.sh installs it" >&2
    exit 77
}

launcher=
for candidate in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
    [ -x "$candidate" ] && launcher=$candidate && break
done
[ -n "$launcher" ] || skip "at-spi-bus-launcher (at-spi2-core) is missing"
command -v dbus-run-session >/dev/null || skip "dbus-run-session (dbus) is missing"
command -v Xvfb >/dev/null || skip "Xvfb (xvfb) is missing"
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "pyatspi for /usr/bin/python3 (python3-pyatspi) is missing"

if [ "$1" != --inside ]; then
    exec dbus-run-session -- bash "$0" --inside "$1"
fi
program=$2

scratch=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$scratch"
}
trap cleanup EXIT

# The X server picks a free display and writes its number.
mkfifo "$scratch/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$scratch/display" &
pids+=($!)
read -r display <"$scratch/display"
export DISPLAY=:$display
# Wait until the server takes connections on its socket.
/usr/bin/python3 - "$display" <<'PY' || echo "the X server on :$display takes no connection yet"
import socket, sys, time
path = "/tmp/.X11-unix/X" + sys.argv[1]
deadline = time.monotonic() + 20


def takes(address):
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.connect(address)
        return True
    except OSError:
        return False


# Linux's X servers listen on an abstract socket as well as on the file.
while not (takes("\0" + path) or takes(path)):
    if time.monotonic() > deadline:
        sys.exit(1)
    time.sleep(0.1)
PY
unset WAYLAND_DISPLAY

"$launcher" --launch-immediately &
pids+=($!)

export XDG_RUNTIME_DIR=$scratch
# Settings of the test's own, never the user's.
export XDG_CONFIG_HOME=$scratch/config
/usr/bin/python3 "$here/atspi_window.py" "$program"
