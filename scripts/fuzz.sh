#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: the Tarvoli developers
# Builds the libFuzzer targets with clang and runs each for the given time.
# Usage: scripts/fuzz.sh [seconds per target, default 60] [target...]
# Findings are written to build-fuzz/findings/; keep each as a regression
# input under fuzz/regressions/<target>/, where every run replays them first.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_to_int fuzz_decimal_list fuzz_charset fuzz_line_breaks fuzz_utf8 fuzz_ecma48 fuzz_telnet)

scripts/install-deps.sh clang libclang-rt-14-dev
build=${BUILD_DIR:-build-fuzz}
CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVOLI_FUZZ=ON \
    -DTARVOLI_BUILD_TESTS=OFF -DTARVOLI_WERROR=ON >/dev/null
cmake --build "$build" --target "${targets[@]}" -j"$(nproc)"

mkdir -p "$build/findings"
for target in "${targets[@]}"; do
    corpus="$build/corpus/$target"
    regressions="fuzz/regressions/$target"
    mkdir -p "$corpus" "$regressions"
    echo "== $target: ${seconds}s"
    # Known findings first: each must now pass.
    if compgen -G "$regressions/*" >/dev/null; then
        "$build/fuzz/$target" "$regressions"/* 2>&1 | tail -n 1
    fi
    "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$build/findings/$target-" "$corpus" "$regressions" 2>&1 |
        grep -E '^(#[0-9]+ *DONE|stat::number_of_executed_units|stat::peak_rss_mb|==[0-9]+==ERROR|SUMMARY)' || true
    if compgen -G "$build/findings/$target-*" >/dev/null; then
        echo "$target found a failing input: $(ls "$build/findings/$target-"*)"
        exit 1
    fi
done
