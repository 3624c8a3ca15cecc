#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: the Tarvoli developers
# Builds the soak program and runs it for the given number of minutes in each
# mode (default 10; Line-Feed first, then Binary-LED). Prints one line per
# minute and a verdict per mode; exits non-zero when a mode lost bytes without
# an error report, or its memory stayed up after a clear.
# Usage: bench/soak.sh [minutes] [modes, default "linefeed binary"]
#   BUILD_DIR (default build-soak), LINEFEED_RATE and BINARY_RATE (bytes per
#   second; default 0: as fast as the window takes them)
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-10}
modes=${2:-linefeed binary}
build_dir=${BUILD_DIR:-build-soak}
cmake -S . -B "$build_dir" -DTARVOLI_BUILD_BENCH=ON >/dev/null
cmake --build "$build_dir" --target tarvoli_soak -j2 >/dev/null
soak=$build_dir/bench/tarvoli_soak
status=0
for mode in $modes; do
    case $mode in
    linefeed) rate=${LINEFEED_RATE:-0} ;;
    binary) rate=${BINARY_RATE:-0} ;;
    *) echo "unknown mode: $mode" >&2; exit 2 ;;
    esac
    "$soak" --mode "$mode" --minutes "$minutes" --rate "$rate" || status=1
done
exit $status
