#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: the Tarvoli developers
# Builds the Debian package as Debian builds it (dpkg-buildpackage, on a copy
# of the source tree, so that nothing lands in the tree or beside it), has
# lintian judge it, checks its fields, its files, the hardening of the
# program and that every place naming the version names the same one; then
# installs it with apt, runs it, purges it and checks that nothing is left.
# The install needs root; without it, or where the machine has a tarvoli
# package of its own, that part is skipped (exit status 77).
# Usage: debian_package.sh SOURCE_DIR VERSION INSTALL_DEPS_SCRIPT
set -euo pipefail
src=$1
version=$2
install_deps=$3
export LC_ALL=C.UTF-8
started=$SECONDS

# shellcheck source=tests/check_helpers.sh
source "$(dirname "$0")/check_helpers.sh"
require_tools dpkg-buildpackage dpkg-parsechangelog dpkg-deb lintian apt-get readelf file flock

out=$(mktemp -d)
installed=false
cleanup() {
    if $installed; then
        apt-get purge -y -qq tarvoli >/dev/null 2>&1 || true
    fi
    rm -rf "$out"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# The tree as a clone of it would be, with uncommitted changes: what git
# tracks and what it does not ignore. Build folders stay out.
mkdir "$out/src"
if [ "$(git -C "$src" rev-parse --show-toplevel 2>/dev/null)" = "$(cd "$src" && pwd -P)" ]; then
    (cd "$src" && git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
        tar --null -T - -cf -) | tar -x -C "$out/src"
else
    tar -C "$src" --exclude='./build*' --exclude='./obj-*' -cf - . | tar -x -C "$out/src"
fi

# One version: CMake's is the source; the changelog's top entry repeats it.
changelog=$out/src/debian/changelog
deb_version=$(dpkg-parsechangelog -l "$changelog" -S Version)
upstream=${deb_version#*:}
upstream=${upstream%-*}
[ "$upstream" = "$version" ] ||
    fail "debian/changelog's top entry is $deb_version; the project's version is $version"
changelog_date=$(date -u -d "$(dpkg-parsechangelog -l "$changelog" -S Date)" +%F)

phase=$SECONDS
times=()
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
if ! (cd "$out/src" && DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc -b) >"$out/build.log" 2>&1; then
    tail -n 80 "$out/build.log" >&2
    echo "FAIL: dpkg-buildpackage -us -uc -b" >&2
    exit 1
fi
arch=$(dpkg --print-architecture)
deb=$out/tarvoli_${deb_version#*:}_${arch}.deb
changes=$out/tarvoli_${deb_version#*:}_${arch}.changes
if [ ! -f "$deb" ] || [ ! -f "$changes" ]; then
    echo "FAIL: no $(basename "$deb") with its .changes among: $(cd "$out" && echo *.deb *.changes)" >&2
    exit 1
fi
times+=("build $((SECONDS - phase)) s")
phase=$SECONDS

# Errors and warnings fail; the pedantic notes are shown. (With
# --show-overrides this lintian exits with 2 whenever a tag is overridden.)
if ! lintian --fail-on error,warning --pedantic --display-info "$changes" >"$out/lintian.log" 2>&1; then
    fail "lintian finds errors or warnings"
fi
grep -v 'running with root privileges' "$out/lintian.log" | sed 's/^/lintian: /' || true
times+=("lintian $((SECONDS - phase)) s")
phase=$SECONDS

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tarvoli ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$deb_version" ] || fail "Version: $(field Version), not $deb_version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture), not $arch"
for name in Maintainer Description Section Installed-Size; do
    [ -n "$(field "$name")" ] || fail "no $name field"
done

# Depends as a list of package names, versions and alternatives left out.
depends=$(field Depends | tr ',|' '\n' | sed 's/(.*//; s/[[:space:]]//g' | sort -u)
needs() { grep -qx -- "$1" <<<"$depends" || fail "Depends lacks $1: $(field Depends)"; }
# From the libraries the program links, found by shlibdeps.
needs libc6
needs libqt6core6
needs libqt6gui6
needs libqt6widgets6
# Without a platform plugin Qt opens no window.
needs qt6-qpa-plugins
# The fonts a build machine gets for the window are the fonts a user needs.
for font in $(grep -oE '\bfonts-[a-z0-9-]+' "$install_deps" | sort -u); do
    needs "$font"
done

# Every file root's, world-readable and writable by root alone, and only
# what belongs to an installed program and its documentation.
listing=$(dpkg-deb -c "$deb")
while read -r mode owner _ _ _ path _; do
    [ "$owner" = root/root ] || fail "$path belongs to $owner"
    case $mode in
    d*) continue ;;
    -rwxr-xr-x | -rw-r--r--) ;;
    *) fail "$path has mode $mode" ;;
    esac
    case $path in
    ./usr/bin/tarvoli) [ "$mode" = -rwxr-xr-x ] || fail "$path is not executable" ;;
    ./usr/share/applications/*.desktop | ./usr/share/metainfo/*.metainfo.xml) ;;
    ./usr/share/icons/hicolor/*/apps/*.svg | ./usr/share/icons/hicolor/*/apps/*.png) ;;
    ./usr/share/man/man1/tarvoli.1.gz | ./usr/share/doc/tarvoli/* | ./usr/share/lintian/overrides/tarvoli) ;;
    *) fail "unexpected file in the package: $path" ;;
    esac
done <<<"$listing"
for path in ./usr/bin/tarvoli ./usr/share/man/man1/tarvoli.1.gz ./usr/share/icons/hicolor/scalable/apps/tarvoli.svg \
    ./usr/share/doc/tarvoli/copyright ./usr/share/doc/tarvoli/changelog.Debian.gz; do
    grep -q " $path\$" <<<"$listing" || fail "the package lacks $path"
done
grep -q ' \./usr/share/applications/[^/]*\.desktop$' <<<"$listing" || fail "the package has no menu entry"
grep -q ' \./usr/share/metainfo/[^/]*\.metainfo\.xml$' <<<"$listing" || fail "the package has no AppStream metainfo"

mkdir "$out/x"
dpkg-deb -x "$deb" "$out/x"
program=$out/x/usr/bin/tarvoli

# Stripped the way Debian strips, and hardened: position-independent, its
# relocations read-only and bound at start, the stack protector and
# FORTIFY's checked functions in.
file -b "$program" | grep -q ', stripped' || fail "the program is not stripped"
sections=$(readelf -SW "$program")
! grep -q ' \.comment ' <<<"$sections" || fail "the program keeps its .comment section"
dynamic=$(readelf -dW "$program")
symbols=$(readelf --dyn-syms -W "$program")
readelf -hW "$program" | grep -q 'Type: *DYN' && grep -q 'FLAGS_1.*PIE' <<<"$dynamic" ||
    fail "the program is not a position-independent executable"
readelf -lW "$program" | grep -q GNU_RELRO || fail "the program has no RELRO segment"
grep -qE 'BIND_NOW|FLAGS_1.* NOW' <<<"$dynamic" || fail "the program is not linked with BIND_NOW"
grep -q ' __stack_chk_fail' <<<"$symbols" || fail "the program has no stack protector"
grep -qE ' __[a-z0-9_]+_chk(@|$)' <<<"$(grep -v __stack_chk_fail <<<"$symbols")" ||
    fail "the program calls none of FORTIFY's checked functions"
! grep -qE 'RPATH|RUNPATH' <<<"$dynamic" || fail "the program carries a library path"
# udev's hot-plug events are optional at build time: a program built with
# them needs the library.
if grep -q 'NEEDED.*\[libudev\.so' <<<"$dynamic"; then
    needs libudev1
fi

# The version wherever the package names it, and the day of the release.
out_version=$("$program" --version) || fail "the packaged program's --version exits with $?"
[ "$out_version" = "tarvoli $version" ] || fail "the packaged program says '$out_version', not 'tarvoli $version'"
th=$(zcat "$out/x/usr/share/man/man1/tarvoli.1.gz" | grep -m1 '^\.TH ' || true)
grep -qF "\"Tarvoli $version\"" <<<"$th" || fail "the manual page's title line is not of version $version: $th"
release=$(grep -m1 -o '<release [^>]*>' "$out"/x/usr/share/metainfo/*.metainfo.xml || true)
[ "$(sed -n 's/.* version="\([^"]*\)".*/\1/p' <<<"$release")" = "$version" ] ||
    fail "the newest AppStream release is not $version: $release"
release_date=$(sed -n 's/.* date="\([^"]*\)".*/\1/p' <<<"$release")
[ "$release_date" = "$changelog_date" ] ||
    fail "the AppStream release is dated $release_date, debian/changelog's top entry $changelog_date"

# Installed with apt, run from the path, purged: nothing may stay behind.
# One run of this part at a time on a machine.
skip=
if [ "$(id -u)" -ne 0 ]; then
    skip="not root, so the package was not installed"
else
    touch /run/lock/tarvoli-package-test.lock
    exec 9</run/lock/tarvoli-package-test.lock
    flock -w 900 9
    state=$(dpkg-query -W -f='${db:Status-Abbrev}' tarvoli 2>/dev/null || true)
    if [ -n "$state" ] && [ "${state:0:2}" != un ] && [ "${state:0:2}" != pn ]; then
        skip="this machine has a tarvoli package ($state) of its own, which the test leaves alone"
    fi
fi
if [ -z "$skip" ]; then
    # What apt would add besides the package goes again with it; a package
    # of the machine's that would be upgraded stops the test from installing.
    sim=$(apt-get install -s -o Debug::NoLocking=1 "$deb" 2>&1) || fail "apt-get would not install the package: $sim"
    grep -q '^Inst tarvoli ' <<<"$sim" || fail "apt-get would not install the package: $sim"
    upgrades=$(grep -E '^Inst [^ ]+ \[' <<<"$sim" || true)
    added=$(sed -n 's/^Inst \([^ ]*\) (.*/\1/p' <<<"$sim" | grep -vx tarvoli || true)
    [ -z "$upgrades" ] || skip="installing would upgrade packages of this machine: $upgrades"
fi
if [ -z "$skip" ] && [ "$failures" -eq 0 ]; then
    phase=$SECONDS
    installed=true
    "$(dirname "$0")/../scripts/apt-wait.sh" install -y -qq --no-install-recommends "$deb" >"$out/install.log" ||
        fail "apt-get install: $(cat "$out/install.log")"
    out_version=$(tarvoli --version 2>&1) || fail "the installed tarvoli --version exits with $?: $out_version"
    [ "$out_version" = "tarvoli $version" ] || fail "the installed tarvoli says '$out_version'"
    # shellcheck disable=SC2086
    "$(dirname "$0")/../scripts/apt-wait.sh" purge -y -qq tarvoli $added >"$out/purge.log" ||
        fail "apt-get purge: $(cat "$out/purge.log")"
    installed=false
    state=$(dpkg-query -W -f='${db:Status-Abbrev}' tarvoli 2>/dev/null || true)
    [ -z "$state" ] || [ "${state:0:2}" = un ] || [ "${state:0:2}" = pn ] || fail "after the purge dpkg says $state"
    while read -r mode _ _ _ _ path _; do
        path=${path#.}
        if [ "${mode:0:1}" = d ]; then
            # A folder goes unless another package has it or holds files in it.
            if [ -d "$path" ] && [ -z "$(ls -A "$path")" ] && ! dpkg-query -S "${path%/}" >/dev/null 2>&1; then
                fail "the purge left the empty folder $path"
            fi
        elif [ -e "$path" ] || [ -L "$path" ]; then
            fail "the purge left $path"
        fi
    done <<<"$listing"
    ls /var/lib/dpkg/info/tarvoli.* >/dev/null 2>&1 && fail "the purge left $(echo /var/lib/dpkg/info/tarvoli.*)"
    times+=("install and purge $((SECONDS - phase)) s")
fi

echo "package test: $((SECONDS - started)) s ($(IFS=,; echo "${times[*]}" | sed "s/,/, /g"))"
[ "$failures" -eq 0 ] || exit 1
if [ -n "$skip" ]; then
    echo "Debian package checked, not installed: $skip"
    exit 77
fi
echo "Debian package checked, installed, run and purged: $(basename "$deb")"
