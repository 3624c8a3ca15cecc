#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: the Tarvoli developers
# Installs what is missing, builds with warnings as errors and runs the whole
# test suite on Qt's offscreen platform; then the same suite built with
# AddressSanitizer and UndefinedBehaviorSanitizer, the serial layer's tests
# with ThreadSanitizer, the serial layer's tests on a real UART driver inside a
# QEMU guest, and each fuzz target for a short time. QUICK=1 runs the plain
# suite only. Last, and whether the tests passed or not, it checks that the
# machine is left as it was found (scripts/machine-state.sh): no service
# enabled or started, no kernel installed, no package left behind.
set -euo pipefail
cd "$(dirname "$0")/.."
machine_before=$(mktemp)
scripts/machine-state.sh print >"$machine_before"
check_machine() {
    local status=$?
    echo "== the machine as the test command found it"
    scripts/machine-state.sh check "$machine_before" || status=1
    rm -f "$machine_before"
    exit "$status"
}
trap check_machine EXIT
extra=()
[ "${QUICK:-0}" = 1 ] || extra=(clang libclang-rt-14-dev qemu-system-x86 cpio)
scripts/install-deps.sh "${extra[@]}"

# run_suite DIR CTEST-EXCLUDE-REGEX [CMAKE-ARGUMENT...]
run_suite() {
    local dir=$1 exclude=$2
    shift 2
    BUILD_DIR=$dir scripts/build.sh -DTARVOLI_WERROR=ON -DTARVOLI_BUILD_TESTS=ON "$@"
    (cd "$dir" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 ${exclude:+-E "$exclude"} </dev/null)
}

run_suite "${BUILD_DIR:-build-test}" ""
[ "${QUICK:-0}" = 1 ] && exit 0

echo "== the suite under AddressSanitizer and UndefinedBehaviorSanitizer"
# Qt and fontconfig keep caches for the life of the process; leak reports of
# those would drown anything of ours.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The package test builds the package with Debian's flags and the licence
# check reads the source tree: neither involves this build, and both ran.
run_suite build-asan '^(debian_package|reuse_lint)$' -DTARVOLI_SANITIZE=address,undefined

echo "== the serial layer's tests under ThreadSanitizer"
# The serial layer is where the program's own threads are. Qt is not built
# with the sanitizer, so it checks what our code shares between threads;
# tests/tsan.supp names the reports that come from Qt Test's own watchdog.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVOLI_WERROR=ON -DTARVOLI_BUILD_TESTS=ON \
    -DTARVOLI_SANITIZE=thread
cmake --build build-tsan -j"$(nproc)" --target tst_comm_port tst_modem_waiter
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1:suppressions=$PWD/../tests/tsan.supp" QT_QPA_PLATFORM=offscreen \
    ctest --output-on-failure -R '^tst_(comm_port|modem_waiter)$' </dev/null)

echo "== the serial layer on a real UART driver, in a QEMU guest"
scripts/guest-test.sh "${BUILD_DIR:-build-test}"

echo "== fuzz targets, ${FUZZ_SECONDS:-20}s each"
scripts/fuzz.sh "${FUZZ_SECONDS:-20}"
