#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: the Tarvoli developers
# Puts the licence note, as two comment lines in the file's own syntax, at
# the top of every file that git tracks (or of the files named) and that has
# none yet. Files that cannot carry a comment (pictures, fuzz inputs, test
# data, debian/changelog) are left to .reuse/dep5. Running it again changes
# nothing; the reuse_lint test (`reuse lint`) checks the outcome.
# Usage: scripts/spdx-headers.sh [FILE...]
set -euo pipefail
cd "$(dirname "$0")/.."

# The comment that a file's kind takes: "//", "#", "<!--", '.\"', or
# "none" for a file that .reuse/dep5 covers.
style_of() {
    case $1 in
    LICENSE | LICENSES/* | .reuse/* | debian/changelog | debian/copyright | debian/source/*) echo none ;;
    fuzz/regressions/* | fuzz/corpus/* | */data/* | *.svg | *.png | *.ico | *.jpg | *.bin) echo none ;;
    *.cpp | *.cc | *.c | *.h | *.hpp | *.h.in) echo // ;;
    CMakeLists.txt | */CMakeLists.txt | *.cmake | *.sh | *.py | *.supp | *.yml | *.yaml | *.toml | *.desktop) echo '#' ;;
    .gitignore | */.gitignore | .clang-format | .ci/* | debian/control | debian/rules | debian/*.lintian-overrides) echo '#' ;;
    *.md | *.xml | *.xml.in) echo '<!--' ;;
    *.[1-8] | *.[1-8].in) echo '.\"' ;;
    *) if head -c 2 "$1" | grep -q '^#!'; then echo '#'; else echo unknown; fi ;;
    esac
}

licence_of() {
    case $1 in
    # The AppStream data is CC0, as its metadata_license says.
    *.metainfo.xml | *.metainfo.xml.in) echo CC0-1.0 ;;
    *) echo GPL-3.0-or-later ;;
    esac
}

# The tags, spelt in two pieces so that reuse does not read this script's
# code as notes of its own.
licence_tag=SPDX-License-
licence_tag+=Identifier:
copyright_tag=SPDX-FileCopyright
copyright_tag+='Text: the Tarvoli developers'

if [ $# -gt 0 ]; then
    files=("$@")
else
    mapfile -t files < <(git ls-files)
fi
unknown=()
changed=0
for file in "${files[@]}"; do
    [ -f "$file" ] && [ ! -L "$file" ] || continue
    style=$(style_of "$file")
    case $style in
    none) continue ;;
    unknown) unknown+=("$file") && continue ;;
    esac
    head -n 20 "$file" | grep -qF "$licence_tag" && continue
    licence=$(licence_of "$file")
    case $style in
    '<!--')
        first="<!-- $licence_tag $licence -->"
        second="<!-- $copyright_tag -->"
        ;;
    *)
        first="$style $licence_tag $licence"
        second="$style $copyright_tag"
        ;;
    esac
    # After a #! line or an XML declaration, which must stay first.
    first=$first second=$second awk '
        NR == 1 && (/^#!/ || /^<\?xml/) { print; print ENVIRON["first"]; print ENVIRON["second"]; next }
        NR == 1 { print ENVIRON["first"]; print ENVIRON["second"] }
        { print }
        END { if (NR == 0) { print ENVIRON["first"]; print ENVIRON["second"] } }
    ' "$file" >"$file.spdx-tmp"
    chmod --reference="$file" "$file.spdx-tmp"
    mv "$file.spdx-tmp" "$file"
    changed=$((changed + 1))
done
echo "licence notes added to $changed files"
if [ ${#unknown[@]} -gt 0 ]; then
    echo "no comment syntax known for: ${unknown[*]}" >&2
    echo "give it one in scripts/spdx-headers.sh, or cover it in .reuse/dep5" >&2
    exit 1
fi
