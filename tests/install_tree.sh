#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: the Tarvoli developers
# Installs the build into a scratch folder under the prefix a package uses and
# checks the installed files with the tools that desktops and distributions
# read them with.
# Usage: install_tree.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
export LC_ALL=C.UTF-8

# shellcheck source=tests/check_helpers.sh
source "$(dirname "$0")/check_helpers.sh"
require_tools desktop-file-validate appstreamcli man file

# Prints the one file a pattern matched; fails when it matched none or several.
only() {
    [ $# -eq 1 ] && [ -f "$1" ] && echo "$1"
}

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
usr=$root/usr

program=$usr/bin/tarvoli
if [ -x "$program" ]; then
    out=$("$program" --version) || fail "the installed program's --version exits with $?"
    [ "$out" = "tarvoli $version" ] || fail "the installed program says '$out', not 'tarvoli $version'"
else
    fail "no program in $usr/bin"
fi

if desktop=$(only "$usr"/share/applications/*.desktop); then
    report=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate refuses $desktop"
    [ -z "$report" ] || fail "desktop-file-validate: $report"
    exec_line=$(sed -n 's/^Exec=//p' "$desktop")
    [ -x "$usr/bin/${exec_line%% *}" ] || fail "Exec=$exec_line is no installed program"
    icon=$(sed -n 's/^Icon=//p' "$desktop")
    [ -f "$usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "Icon=$icon has no scalable icon"
    # Each bitmap is a PNG of the size its folder names.
    for png in "$usr"/share/icons/hicolor/*x*/apps/"$icon".png; do
        [ -e "$png" ] || continue
        size=$(basename "$(dirname "$(dirname "$png")")")
        file -b "$png" | grep -q "^PNG image data, ${size%x*} x ${size#*x}," ||
            fail "$png is not a ${size} PNG: $(file -b "$png")"
    done
else
    fail "expected one menu entry in $usr/share/applications"
fi

# validate-tree also ties the metainfo's launchable to the installed menu entry.
if metainfo=$(only "$usr"/share/metainfo/*.metainfo.xml); then
    appstreamcli validate --no-net "$metainfo" >&2 || fail "appstreamcli validate refuses $metainfo"
    appstreamcli validate-tree --no-net "$root" >&2 || fail "appstreamcli validate-tree refuses the tree"
else
    fail "expected one AppStream metainfo file in $usr/share/metainfo"
fi

page=$usr/share/man/man1/tarvoli.1.gz
if [ -f "$page" ]; then
    warnings=$(MANWIDTH=80 man --warnings=w -l "$page" 2>&1 >/dev/null) || fail "man -l fails on $page"
    [ -z "$warnings" ] || fail "man -l warns: $warnings"
    text=$(MANWIDTH=80 man -l "$page" 2>/dev/null || true)
    # Every option that --help lists has its entry in the page.
    if [ -x "$program" ]; then
        for option in $("$program" --help | grep -oE '(^|[][ ,])--?[A-Za-z][A-Za-z-]*' | tr -d '][ ,' | sort -u); do
            grep -qE -- "(^|[^A-Za-z-])$option([^A-Za-z-]|$)" <<<"$text" ||
                fail "--help lists $option; the manual page does not"
        done
    fi
else
    fail "no manual page at $page"
fi

[ "$failures" -eq 0 ] || exit 1
echo "installed tree checked"
