#!/usr/bin/env bash
# `cmake --install` of a built tree into a temporary prefix: every file in its
# usual place and nothing else, the desktop entry and the AppStream metadata
# valid, the manual pages rendering without a warning, the completion loading,
# the PNG icons at their sizes, and the installed programs answering --version.
# Usage: install_tree_test.sh BUILD_DIR VERSION APPSTREAM_ID "ICON_SIZES"
set -uo pipefail
build=$1 version=$2 appstream_id=$3 icon_sizes=$4

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
for tool in desktop-file-validate appstreamcli man file; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/usr
if ! cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1; then
    cat "$tmp/install.log" >&2
    echo "FAIL: cmake --install failed" >&2
    exit 1
fi

expected=(
    bin/tallyvane
    bin/tallyvane-cli
    libexec/tallyvane/tallyvane-loader
    share/applications/tallyvane.desktop
    share/icons/hicolor/scalable/apps/tallyvane.svg
    "share/metainfo/$appstream_id.metainfo.xml"
    share/man/man1/tallyvane.1.gz
    share/man/man1/tallyvane-cli.1.gz
    share/bash-completion/completions/tallyvane-cli
    share/doc/tallyvane/README.md
    share/doc/tallyvane/copyright
    share/doc/tallyvane/changelog.gz
)
for size in $icon_sizes; do
    expected+=("share/icons/hicolor/${size}x${size}/apps/tallyvane.png")
done
# Exactly these files: a missing one or a stray one both fail.
diff <(printf '%s\n' "${expected[@]}" | sort) <(cd "$prefix" && find . -type f -printf '%P\n' | sort) >&2 ||
    fail "the installed files differ from the list (< expected, > installed)"

for program in tallyvane tallyvane-cli; do
    [ -x "$prefix/bin/$program" ] || fail "$program is not executable"
done
# The loader of the kernel programs: for its owner and group only.
mode=$(stat -c %a "$prefix/libexec/tallyvane/tallyvane-loader")
[ "$mode" = 750 ] || fail "the loader's mode is $mode, not 750"

out=$(desktop-file-validate "$prefix/share/applications/tallyvane.desktop" 2>&1) ||
    fail "desktop entry invalid: $out"
[ -z "$out" ] || fail "desktop-file-validate has remarks: $out"
grep -qx 'Exec=tallyvane' "$prefix/share/applications/tallyvane.desktop" || fail "Exec is not the installed program"
grep -qx 'Icon=tallyvane' "$prefix/share/applications/tallyvane.desktop" || fail "Icon is not the installed icon"

out=$(appstreamcli validate --no-net --strict "$prefix/share/metainfo/$appstream_id.metainfo.xml" 2>&1) ||
    fail "AppStream metadata invalid: $out"
grep -q "<release version=\"$version\"" "$prefix/share/metainfo/$appstream_id.metainfo.xml" ||
    fail "the AppStream release is not $version"

for page in tallyvane tallyvane-cli; do
    file="$prefix/share/man/man1/$page.1.gz"
    # As lintian checks them: groff's warnings on standard error.
    text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$file" 2>"$tmp/man-warnings")
    [ -s "$tmp/man-warnings" ] && fail "$page.1 warnings: $(cat "$tmp/man-warnings")"
    for heading in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" "SEE ALSO"; do
        grep -q "^$heading" <<<"$text" || fail "$page.1 has no $heading section"
    done
    grep -q "Tallyvane $version" <<<"$text" || fail "$page.1 does not name version $version"
    gzip -l "$file" >/dev/null || fail "$page.1.gz is not gzip"
done
# Every option of the terminal program's usage is in its manual page.
cli_page=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$prefix/share/man/man1/tallyvane-cli.1.gz" 2>/dev/null)
for option in $("$prefix/bin/tallyvane-cli" --help | grep -o -- '--[a-z-]*' | sort -u); do
    grep -q -- "$option" <<<"$cli_page" || fail "tallyvane-cli.1 does not describe $option"
done

completion=$prefix/share/bash-completion/completions/tallyvane-cli
words=$(bash -c 'source "$1" && COMP_WORDS=(tallyvane-cli --s) COMP_CWORD=1 && _tallyvane_cli &&
                 echo "${COMPREPLY[*]}"; complete -p tallyvane-cli' _ "$completion" 2>&1)
grep -q -- '--sockets' <<<"$words" || fail "completion does not offer --sockets: $words"
grep -q -- '-F _tallyvane_cli tallyvane-cli' <<<"$words" || fail "completion is not registered: $words"

for size in $icon_sizes; do
    png="$prefix/share/icons/hicolor/${size}x${size}/apps/tallyvane.png"
    file -b "$png" | grep -q "PNG image data, $size x $size," || fail "$png: $(file -b "$png")"
done

# The installed programs answer without a display (and the terminal one
# without touching the install tree: its home is elsewhere).
mkdir "$tmp/home"
answer=$(env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/tallyvane" --version 2>&1)
[ "$answer" = "tallyvane $version" ] || fail "tallyvane --version said: $answer"
answer=$(TALLYVANE_HOME=$tmp/home "$prefix/bin/tallyvane-cli" --version 2>&1)
[ "$answer" = "tallyvane-cli $version" ] || fail "tallyvane-cli --version said: $answer"
[ -f "$tmp/home/log1.txt" ] || fail "tallyvane-cli kept no log in TALLYVANE_HOME"
# Without TALLYVANE_HOME an installed program keeps its settings and logs in
# the user's data folder, never beside itself, even where it may write there.
answer=$(env -u TALLYVANE_HOME XDG_DATA_HOME="$tmp/data" "$prefix/bin/tallyvane-cli" --version 2>&1)
[ "$answer" = "tallyvane-cli $version" ] || fail "tallyvane-cli --version said: $answer"
[ -f "$tmp/data/tallyvane/log1.txt" ] || fail "the installed tallyvane-cli kept no log in XDG_DATA_HOME"
stray=$(find "$prefix/bin" -type f ! -name tallyvane ! -name tallyvane-cli)
[ -z "$stray" ] || fail "the installed program wrote beside itself: $stray"

# The package's postinst where a file system cannot hold capabilities (a
# setcap that fails): installation goes on and says how to do it by hand.
# (The group it would make is not made here: addgroup is a stub too.)
postinst=$build/packaging/debian/postinst
mkdir "$tmp/stub"
printf '#!/bin/sh\necho "Failed to set capabilities on file" >&2\nexit 1\n' >"$tmp/stub/setcap"
printf '#!/bin/sh\necho "$*" >>"%s"\n' "$tmp/addgroup.log" >"$tmp/stub/addgroup"
chmod +x "$tmp/stub/setcap" "$tmp/stub/addgroup"
said=$(PATH="$tmp/stub:$PATH" sh "$postinst" configure 2>&1) || fail "postinst failed where setcap fails: $said"
for program in tallyvane tallyvane-cli; do
    grep -qF "sudo setcap cap_net_raw+ep /usr/bin/$program" <<<"$said" ||
        fail "postinst does not say how to give $program the capability by hand: $said"
done
if ! getent group tallyvane >/dev/null; then
    grep -qx -- '--system --quiet tallyvane' "$tmp/addgroup.log" 2>/dev/null ||
        fail "postinst does not make the group tallyvane"
fi

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "install tree complete and valid: ${#expected[@]} files under $prefix"
