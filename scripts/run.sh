#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: the Tarvoli developers
# Installs what is missing, builds, and starts Tarvoli with COM1 on the built-in
# loop-back plug. COM2 to COM4 point at paths that do not exist, so that no
# real port is opened by surprise; give --port N=DEVICE to use real ones.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh -DTARVOLI_BUILD_TESTS=OFF
exec "${BUILD_DIR:-build}/tarvoli" --port 1=loop:// --port 2=/dev/null/no-com2 \
    --port 3=/dev/null/no-com3 --port 4=/dev/null/no-com4 "$@"
