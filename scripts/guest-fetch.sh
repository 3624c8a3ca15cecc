#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: the Tarvoli developers
# Takes one file out of a Debian package without installing the package, for
# the QEMU guest that only needs the file: the kernel image, busybox. Nothing
# lands in /boot or /bin and no boot entry is made. The file is kept in
# ${XDG_CACHE_HOME:-~/.cache}/tarvoli/guest/ and fetched again only when apt
# knows a newer version of the package. A package that holds no such file (a
# metapackage such as linux-image-cloud-amd64) is followed to the first
# package it depends on. Prints the file's path.
# Usage: scripts/guest-fetch.sh PACKAGE PATH-PATTERN   (e.g. 'boot/vmlinuz-*')
set -euo pipefail
export LC_ALL=C
package=$1
pattern=$2
cache=${XDG_CACHE_HOME:-$HOME/.cache}/tarvoli/guest
mkdir -p "$cache"

# The newest file fetched earlier, for when apt cannot tell or fetch.
cached() {
    local found
    found=$(ls -d "$cache/${package}_"*/* 2>/dev/null | sort -V | tail -n1 || true)
    [ -n "$found" ] && echo "$found"
}

version=$(apt-cache policy "$package" 2>/dev/null | sed -n 's/^ *Candidate: //p')
if [ -z "$version" ] || [ "$version" = "(none)" ]; then
    cached && exit 0
    echo "guest-fetch: apt knows no $package (run apt-get update)" >&2
    exit 1
fi
dir=$cache/${package}_${version//:/%3a}
for file in "$dir"/*; do
    [ -f "$file" ] && echo "$file" && exit 0
done

work=$(mktemp -d "$cache/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Fetches NAME=VERSION into the work folder and prints the path of the .deb.
download() {
    rm -f "$work"/*.deb
    if ! (cd "$work" && apt-get download "$1=$2") >"$work/apt.log" 2>&1; then
        cat "$work/apt.log" >&2
        return 1
    fi
    ls "$work"/*.deb
}

name=$package
want=$version
member=
for _ in 1 2; do
    deb=$(download "$name" "$want") || {
        cached && exit 0
        echo "guest-fetch: could not download $name $want (apt-get update may help)" >&2
        exit 1
    }
    member=$(dpkg-deb --fsys-tarfile "$deb" | tar -t --wildcards "./$pattern" 2>/dev/null | head -n1 || true)
    [ -n "$member" ] && break
    # A metapackage: its first dependency, at the version it names.
    first=$(dpkg-deb -f "$deb" Depends | cut -d, -f1 | cut -d'|' -f1)
    name=$(awk '{ print $1 }' <<<"$first")
    want=$(sed -n 's/.*(= *\([^)]*\)).*/\1/p' <<<"$first")
    [ -n "$want" ] || want=$(apt-cache policy "$name" | sed -n 's/^ *Candidate: //p')
done
[ -n "$member" ] || {
    echo "guest-fetch: no $pattern in $package or the package it depends on" >&2
    exit 1
}
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work" "$member"
mkdir -p "$dir.new"
mv "$work/$member" "$dir.new/"
# Only the version apt offers now is kept.
for old in "$cache/${package}_"*; do
    [ "$old" = "$dir.new" ] || rm -rf "$old"
done
mv "$dir.new" "$dir"
echo "$dir/$(basename "$member")"
