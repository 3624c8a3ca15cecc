# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: the Tarvoli developers
# shellcheck shell=bash
# Shared by the shell tests: a tool check and a failure count, so that one run
# reports every fault it finds.

# Stops at once when a tool that the test reads files with is missing.
require_tools() {
    local tool
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null; then
            echo "FAIL: $tool is missing; scripts/install-deps.sh installs it" >&2
            exit 1
        fi
    done
}

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
