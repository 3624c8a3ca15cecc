#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: the Tarvoli developers
# Builds the benchmark and runs every payload of both modes; prints one line each.
# Usage: bench/run.sh [--xvfb] [sizes in MiB, default "16 64"] (BINARY_BYTES, default 1000000)
# With --xvfb the window runs on a real X server (Xvfb, 1280x1024x24) instead of
# Qt's offscreen platform, which hides what drawing and flushing cost.
set -euo pipefail
cd "$(dirname "$0")/.."
xvfb=0
if [ "${1:-}" = --xvfb ]; then
    xvfb=1
    shift
fi
scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build-bench} scripts/build.sh -DTARVOLI_BUILD_TESTS=OFF -DTARVOLI_BUILD_BENCH=ON \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
bench=${BUILD_DIR:-build-bench}/bench/tarvoli_bench

if [ "$xvfb" = 1 ]; then
    display=:$((90 + RANDOM % 100))
    Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
    for _ in $(seq 50); do
        [ -e "/tmp/.X11-unix/X${display#:}" ] && break
        sleep 0.1
    done
    export DISPLAY=$display QT_QPA_PLATFORM=xcb
fi

sizes=${1:-16 64}
for size in $sizes; do
    for payload in lines noline random; do
        "$bench" --mode linefeed --payload "$payload" --mib "$size"
    done
done
"$bench" --mode binary --bytes "${BINARY_BYTES:-1000000}"
# The same stream over the network: a raw TCP sender on loopback beside the
# pseudo-terminal figure above, and ser2net in front of a pseudo-terminal.
for via in tcp ser2net; do
    "$bench" --via "$via" --mode linefeed --payload lines --mib "${sizes%% *}"
done
# How soon the window notices a device that comes or goes.
"${BUILD_DIR:-build-bench}/bench/hotplug_bench"
