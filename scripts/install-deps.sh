#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: the Tarvoli developers
# Installs the Debian packages the build needs, only if any is missing.
# Usage: scripts/install-deps.sh [extra-package...]
set -euo pipefail
here=$(dirname "$0")

# The second line: the icon's bitmaps, the checks of the installed files and
# the Debian package (debhelper builds it, lintian judges it, reuse checks the
# licence notes); ser2net and python3-serial are the network ports' real
# peers in the tests, socat makes the pairs of virtual ports that stand in for
# a device and its simulator; lrzsz runs the file transfers and is their far
# end in the tests. The third: the screen-reader test, which drives the
# window on a virtual X server through the accessibility bus. With libudev-dev
# the program hears udev's hot-plug events; without it, it watches /dev alone.
# With libxcb1-dev another program pasting a large copy on X11 waits for the
# text, not the window.
# bsdextrautils brings hexdump, which the hex view's rows are checked against.
# xclip pastes the window's copy into another program on the X server.
packages=(cmake make g++ pkg-config qt6-base-dev libgl-dev libudev-dev libxcb1-dev fonts-dejavu-core fonts-dejavu-extra fonts-symbola
    desktop-file-utils appstream man-db groff-base dpkg-dev debhelper lintian reuse file librsvg2-bin ser2net lrzsz
    python3-serial socat python3-pyatspi at-spi2-core dbus xvfb xauth xclip bsdextrautils "$@")
missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

# Packages wanted for a program whose service must not run. The tests start
# ser2net themselves with a configuration they write; Debian's package
# enables and starts its service, and the stock /etc/ser2net.yaml hands the
# first two UARTs, as root, to any local user on localhost:2000 and 2001.
quiet_services=(ser2net)
# shellcheck source=scripts/machine-state.sh
source "$here/machine-state.sh"
to_quiet=()
for service in "${quiet_services[@]}"; do
    for p in "${missing[@]}"; do
        # A service the machine had enabled before (a package removed and
        # installed again) is the user's and stays as it was.
        if [ "$p" = "$service" ] && ! service_enabled "$service"; then
            to_quiet+=("$service")
        fi
    done
done

# While the packages install, a policy-rc.d refuses to start the quiet
# services and leaves every other decision to the machine's own policy-rc.d,
# if it has one, which is put back afterwards. One run of this script at a
# time does that, and a run that was killed is mended by the next.
policy=/usr/sbin/policy-rc.d
saved_policy=$policy.tarvoli-saved
marker='# Written by Tarvoli'"'"'s scripts/install-deps.sh while it installs packages.'
restore_policy() {
    if [ -f "$policy" ] && grep -qxF "$marker" "$policy"; then
        "${sudo[@]}" rm -f "$policy"
    fi
    if [ ! -e "$policy" ] && [ -e "$saved_policy" ]; then
        "${sudo[@]}" mv "$saved_policy" "$policy"
    fi
}
deny_starts() {
    if [ -e "$policy" ]; then
        "${sudo[@]}" mv "$policy" "$saved_policy"
    fi
    {
        echo '#!/bin/sh'
        echo "$marker"
        echo 'for arg in "$@"; do'
        echo '    case $arg in'
        for service in "$@"; do
            echo "    $service | $service.service) exit 101 ;;"
        done
        echo '    esac'
        echo 'done'
        echo "[ -x $saved_policy ] && exec $saved_policy \"\$@\""
        # As invoke-rc.d decides where no policy-rc.d is: no init, no start.
        echo '[ -e /sbin/init ] || exit 101'
        echo 'exit 0'
    } | "${sudo[@]}" tee "$policy" >/dev/null
    "${sudo[@]}" chmod 755 "$policy"
}

echo "Installing: ${missing[*]}"
lock_dir=/run/lock
[ -d "$lock_dir" ] || lock_dir=/tmp
# Read-only, so that root's run and a user's share the file.
touch "$lock_dir/tarvoli-install-deps.lock" 2>/dev/null || true
exec 9<"$lock_dir/tarvoli-install-deps.lock"
flock -w 600 9
restore_policy
trap restore_policy EXIT
[ ${#to_quiet[@]} -eq 0 ] || deny_starts "${to_quiet[@]}"
# scripts/apt-wait.sh waits for apt's locks, ten minutes at most.
"${sudo[@]}" "$here/apt-wait.sh" update
"${sudo[@]}" "$here/apt-wait.sh" install -y "${missing[@]}"
restore_policy

# Installed but not enabled: update-rc.d disables both the init script's
# links and the systemd unit (through systemctl where it is installed, so
# also where systemd does not run), and the package's upgrades keep it so.
for service in "${to_quiet[@]}"; do
    "${sudo[@]}" update-rc.d "$service" disable >/dev/null 2>&1 || true
    if [ -d /run/systemd/system ] && systemctl --quiet is-active "$service.service"; then
        "${sudo[@]}" systemctl stop "$service.service"
    fi
    if service_enabled "$service"; then
        echo "install-deps: could not disable $service.service" >&2
        exit 1
    fi
    echo "Installed $service without its service (disabled, not started)"
done
