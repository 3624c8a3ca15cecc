#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: the Tarvoli developers
# Runs apt-get with the arguments given, noninteractive, and waits up to ten
# minutes for apt's locks where another apt (the daily update, a software
# centre, a second build) holds them. apt-get waits for them itself when told
# to (DPkg::Lock::Timeout); the apt-get of older releases waits for dpkg's
# lock alone, not for the package lists' lock of `apt-get update` nor for the
# download folder's, so a run that still fails on a lock is tried again until
# the time is over.
# Usage: scripts/apt-wait.sh APT-GET-ARGUMENT...   (as root)
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
wait_seconds=${APT_LOCK_WAIT:-600}
deadline=$((SECONDS + wait_seconds))
log=$(mktemp)
trap 'rm -f "$log"' EXIT
told=false
while :; do
    status=0
    apt-get -o DPkg::Lock::Timeout=$((deadline > SECONDS ? deadline - SECONDS : 0)) "$@" 2>"$log" || status=$?
    if [ "$status" -ne 0 ] && [ "$SECONDS" -lt "$deadline" ] &&
        grep -qE 'Could not get lock|Unable to lock|Unable to acquire the dpkg frontend lock' "$log"; then
        if ! $told; then
            echo "apt is busy ($(grep -m1 -oE 'Could not get lock [^ ]+' "$log" || head -n1 "$log")):" \
                "waiting for it, up to $wait_seconds s" >&2
            told=true
        fi
        sleep 5
        continue
    fi
    cat "$log" >&2
    exit "$status"
done
