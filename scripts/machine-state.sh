#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: the Tarvoli developers
# What the test command must leave on the machine as it found it: whether
# ser2net's service is enabled or running, which kernel packages are
# installed, what /boot holds, and whether the package test left Tarvoli's
# package behind.
# Usage: scripts/machine-state.sh print          (the state, one fact a line)
#        scripts/machine-state.sh check BEFORE   (fails on what changed since BEFORE)
# Sourced, it gives service_enabled NAME.
set -euo pipefail

# Enabled as the machine will see it at the next boot, whichever init runs
# it: a systemd link to the unit (a dangling one too: it comes back to life
# when the package is installed again), or an init script's start link.
service_enabled() {
    local link
    for link in /etc/systemd/system/*.wants/"$1".service /etc/rc[2-5].d/S[0-9][0-9]"$1"; do
        [ -L "$link" ] && return 0
    done
    return 1
}

# Running as a service: as systemd's unit where systemd runs, else by the
# init script's pid file. The tests' own ser2net processes are not services.
service_active() {
    if [ -d /run/systemd/system ]; then
        systemctl --quiet is-active "$1.service"
    else
        [ -s "/run/$1.pid" ] && kill -0 "$(cat "/run/$1.pid")" 2>/dev/null
    fi
}

print_state() {
    local yes
    for service in ser2net; do
        yes=no && service_enabled "$service" && yes=yes
        echo "service $service enabled=$yes"
        yes=no && service_active "$service" && yes=yes
        echo "service $service active=$yes"
    done
    dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package} ${Version}\n' 'linux-image-*' tarvoli 2>/dev/null |
        awk '$1 !~ /^[un]n/ { print "package", $2, $3 }' || true
    for file in /boot/*; do
        [ -e "$file" ] && echo "boot $(basename "$file")"
    done
    return 0
}

check_state() {
    local before=$1 after failures=0 line
    after=$(print_state)
    while read -r line; do
        case $line in
        # A service may be off now that was on before (the user's doing),
        # never on where it was off.
        "service "*=yes)
            grep -qxF "$line" "$before" || {
                read -r _ service fact <<<"$line"
                echo "FAIL: $service.service is ${fact%=yes} now; it was not before the test command" >&2
                failures=$((failures + 1))
            } ;;
        "package "* | "boot "*)
            grep -qxF "$line" "$before" || {
                echo "FAIL: new since the test command started: $line" >&2
                failures=$((failures + 1))
            } ;;
        esac
    done <<<"$after"
    [ "$failures" -eq 0 ] || return 1
    echo "machine as found: ser2net's service as it was, no kernel package or file in /boot added, no package left"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    case ${1:-} in
    print) print_state ;;
    check) check_state "$2" ;;
    *) echo "usage: $0 print | check BEFORE-FILE" >&2 && exit 2 ;;
    esac
fi
