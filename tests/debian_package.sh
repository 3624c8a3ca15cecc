#!/usr/bin/env bash
# Builds the Debian package with cpack and checks its control fields, its file
# list, and that apt would install it here.
# Usage: debian_package.sh BUILD_DIR VERSION INSTALL_DEPS_SCRIPT
set -euo pipefail
build=$1
version=$2
install_deps=$3
export LC_ALL=C.UTF-8

# shellcheck source=tests/check_helpers.sh
source "$(dirname "$0")/check_helpers.sh"
require_tools cpack dpkg-deb dpkg-shlibdeps file apt-get readelf

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
if ! cpack -G DEB -B "$out" --config "$build/CPackConfig.cmake" >"$out/cpack.log" 2>&1; then
    cat "$out/cpack.log" >&2
    echo "FAIL: cpack -G DEB" >&2
    exit 1
fi
arch=$(dpkg --print-architecture)
deb=$out/tarvoli_${version}_${arch}.deb
if [ ! -f "$deb" ]; then
    echo "FAIL: no $(basename "$deb") among: $(cd "$out" && echo *.deb)" >&2
    exit 1
fi

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tarvoli ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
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

# Every file root's, under /usr, world-readable and writable by root alone,
# and only what belongs to an installed program.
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
    ./usr/share/man/man1/tarvoli.1.gz | ./usr/share/doc/tarvoli/*) ;;
    *) fail "unexpected file in the package: $path" ;;
    esac
done <<<"$listing"
for path in ./usr/bin/tarvoli ./usr/share/man/man1/tarvoli.1.gz ./usr/share/icons/hicolor/scalable/apps/tarvoli.svg; do
    grep -q " $path\$" <<<"$listing" || fail "the package lacks $path"
done
grep -q ' \./usr/share/applications/[^/]*\.desktop$' <<<"$listing" || fail "the package has no menu entry"
grep -q ' \./usr/share/metainfo/[^/]*\.metainfo\.xml$' <<<"$listing" || fail "the package has no AppStream metainfo"

# The program in the package is stripped and runs.
mkdir "$out/x"
dpkg-deb -x "$deb" "$out/x"
file -b "$out/x/usr/bin/tarvoli" | grep -q ', stripped' || fail "the program is not stripped"
[ "$("$out/x/usr/bin/tarvoli" --version)" = "tarvoli $version" ] || fail "the packaged program's --version"
# udev's hot-plug events are optional at build time: a program built with
# them needs the library.
if readelf -d "$out/x/usr/bin/tarvoli" | grep -q 'NEEDED.*\[libudev\.so'; then
    needs libudev1
fi

# What `apt install ./tarvoli_*.deb` would do, without doing it: every
# dependency must be satisfiable.
if ! sim=$(apt-get install -s -o Debug::NoLocking=1 --reinstall "$deb" 2>&1); then
    fail "apt-get would not install the package: $sim"
elif ! grep -q '^Inst tarvoli ' <<<"$sim"; then
    fail "apt-get would not install the package: $sim"
fi

[ "$failures" -eq 0 ] || exit 1
echo "Debian package checked: $(basename "$deb")"
