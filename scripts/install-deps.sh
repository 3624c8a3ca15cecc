#!/usr/bin/env bash
# Installs the Debian packages the build needs, only if any is missing.
# Usage: scripts/install-deps.sh [extra-package...]
set -euo pipefail

# The second line: the icon's bitmaps, the checks of the installed files and
# the Debian package; ser2net and python3-serial are the network ports' real
# peers in the tests. The third: the screen-reader test, which drives the
# window on a virtual X server through the accessibility bus. With libudev-dev
# the program hears udev's hot-plug events; without it, it watches /dev alone.
packages=(cmake make g++ pkg-config qt6-base-dev libgl-dev libudev-dev fonts-dejavu-core fonts-dejavu-extra fonts-symbola
    desktop-file-utils appstream man-db groff-base dpkg-dev file librsvg2-bin ser2net python3-serial lrzsz
    python3-pyatspi at-spi2-core dbus xvfb xauth "$@")
missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y "${missing[@]}"
