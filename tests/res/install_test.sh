#!/bin/sh
# cmake --install of the build into a prefix of its own: bin/tessalune, which runs and gives
# its version, and share/man/man1/tessalune.1, which man renders without a warning and whose
# NAME section lexgrog reads.
#     install_test.sh BUILD_FOLDER VERSION_HEADER
set -eu
build=$1
version_header=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/tessalune-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT

fail() {
    echo "install: $*" >&2
    exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"
[ -x "$prefix/bin/tessalune" ] || fail "no bin/tessalune"
page="$prefix/share/man/man1/tessalune.1"
[ -f "$page" ] || fail "no share/man/man1/tessalune.1"

version=$(sed -n 's/.*"\([0-9][0-9.]*\)".*/\1/p' "$version_header" | head -n 1)
[ -n "$version" ] || fail "no version in $version_header"
got=$("$prefix/bin/tessalune" --version) || fail "the installed program does not run"
[ "$got" = "tessalune $version" ] || fail "the installed program says '$got', not 'tessalune $version'"

warnings=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man warns: $warnings"
rendered=$(MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$page" 2>/dev/null)
for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    printf '%s\n' "$rendered" | grep -qx "$section" || fail "the manual page has no $section section"
done
for word in "tessalune list" "tessalune check" "--keep-lba" "--overwrite" "LAYER1" "/?"; do
    printf '%s\n' "$rendered" | grep -qF -- "$word" || fail "the manual page does not mention $word"
done
name=$(lexgrog "$page") || fail "lexgrog finds no NAME section"
case $name in
*'"tessalune - '*) ;;
*) fail "lexgrog reads the NAME section as $name" ;;
esac
echo "installed: bin/tessalune ($got) and its manual page"
