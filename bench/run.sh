#!/usr/bin/env bash
# Builds the benchmark and runs every payload of both modes, then the network
# modes; prints one line each.
# Usage: bench/run.sh [sizes in MiB, default "16 64"] (BINARY_BYTES, default 1000000)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build-bench} scripts/build.sh -DTARVOLI_BUILD_TESTS=OFF -DTARVOLI_BUILD_BENCH=ON \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
bench=${BUILD_DIR:-build-bench}/bench/tarvoli_bench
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
