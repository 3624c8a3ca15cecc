#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs the whole
# test suite on Qt's offscreen platform.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build-test} scripts/build.sh -DTARVOLI_WERROR=ON -DTARVOLI_BUILD_TESTS=ON
cd "${BUILD_DIR:-build-test}"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 </dev/null
