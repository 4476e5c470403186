#!/bin/sh
# The Debian package: its files and their owners and modes, its fields (Version what the
# packaged program's --version says, Depends what the binary links), the compressed manual page
# and README byte for byte as in the checkout, and the packaged program run from the extracted
# tree: --version, and a list of a builder image the same as the build's own program gives.
#     deb_test.sh BUILD_FOLDER SOURCE_FOLDER   makes the package with cpack, then checks it
#     deb_test.sh PACKAGE.deb SOURCE_FOLDER    checks one made before (tools/package.sh)
# The build folder's bin/make_image makes the image, and its bin/tessalune lists it too; for a
# .deb, MAKE_IMAGE names the image builder and TESSALUNE the program built beside it.
set -eu
given=$1
source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/tessalune-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "deb: $*" >&2
    exit 1
}

if [ -d "$given" ]; then
    cpack -G DEB --config "$given/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1 ||
        fail "cpack failed: $(cat "$work/cpack.log")"
    set -- "$work"/cpack/*.deb
    [ $# -eq 1 ] && [ -f "$1" ] || fail "cpack made no single .deb: $*"
    deb=$1
    make_image=$given/bin/make_image
    built_tool=$given/bin/tessalune
else
    deb=$given
    make_image=${MAKE_IMAGE:-}
    built_tool=${TESSALUNE:-}
fi

field() {
    dpkg-deb -f "$deb" "$1"
}

# The files, each with owner and mode; the folders on the way are root's and 0755.
dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' | sort >"$work/contents"
cat >"$work/expected" <<'EOF'
-rw-r--r-- root/root ./usr/share/doc/tessalune/README.md.gz
-rw-r--r-- root/root ./usr/share/doc/tessalune/copyright
-rw-r--r-- root/root ./usr/share/man/man1/tessalune.1.gz
-rwxr-xr-x root/root ./usr/bin/tessalune
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/tessalune/
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
EOF
sort -o "$work/expected" "$work/expected"
diff "$work/expected" "$work/contents" >"$work/contents.diff" ||
    fail "the package holds other files than expected: $(cat "$work/contents.diff")"

dpkg-deb -x "$deb" "$work/root"
tool=$work/root/usr/bin/tessalune
got=$("$tool" --version) || fail "the packaged program does not run"
version=${got#tessalune }
[ "$got" = "tessalune $version" ] && [ -n "$version" ] || fail "the packaged program says '$got'"

[ "$(field Package)" = tessalune ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] ||
    fail "Version is '$(field Version)', the program says '$version'"
case "$deb" in
*/tessalune_"${version}"_"$(dpkg --print-architecture)".deb) ;;
*) fail "the package is named $deb" ;;
esac
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] ||
    fail "Architecture is '$(field Architecture)'"
depends=$(field Depends)
for library in libasound2 libstdc++6 libc6; do
    printf '%s\n' "$depends" | tr ',' '\n' | grep -q "^ *$library " ||
        fail "Depends '$depends' names no $library"
done
case "$depends" in
*-dev*) fail "Depends '$depends' names a development package" ;;
esac
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
field Description | head -n 1 | grep -q 'PlayStation 2' || fail "Description: $(field Description)"
dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -qx './md5sums' ||
    fail "no md5sums in the control archive"

# Stripped: no symbol table and no debugging sections in /usr/bin.
sections=$(readelf -S -W "$tool") || fail "readelf cannot read the packaged program"
if printf '%s\n' "$sections" | grep -qE '\.(symtab|debug_)'; then
    fail "the packaged program is not stripped"
fi

# gzip -n: no file name and no time in the header (bytes 4 to 7 zero, no FNAME flag in byte 3).
for doc in usr/share/man/man1/tessalune.1.gz:res/tessalune.1 \
    usr/share/doc/tessalune/README.md.gz:README.md; do
    packed=$work/root/${doc%%:*}
    original=$source/${doc#*:}
    gzip -dc "$packed" | cmp -s - "$original" || fail "${doc%%:*} is not $original"
    header=$(od -An -tx1 -j3 -N5 "$packed" | tr -d ' \n')
    [ "$header" = 0000000000 ] || fail "${doc%%:*} carries a name or a time in its gzip header"
done
grep -q 'Copyright' "$work/root/usr/share/doc/tessalune/copyright" ||
    fail "the copyright file names no holder"

# The packaged program at work: a list of the builder's sample image, the same as the build's
# own program prints. The header is taken from that program, whose tests make it from list's
# table of columns, so that the header is written in one place.
if [ -n "$make_image" ]; then
    [ -n "$built_tool" ] || fail "MAKE_IMAGE is given without TESSALUNE, the program to list with"
    "$make_image" --sample "$work/SAMPLE.ISO" >/dev/null || fail "make_image failed"
    (cd "$work" && "$tool" list SAMPLE.ISO) >"$work/list" ||
        fail "the packaged program's list failed"
    (cd "$work" && "$built_tool" list SAMPLE.ISO) >"$work/built-list" ||
        fail "the list of $built_tool failed"
    [ "$(head -n 1 "$work/list")" = "$(head -n 1 "$work/built-list")" ] ||
        fail "the list starts with '$(head -n 1 "$work/list")'"
    [ "$(wc -l <"$work/list")" -gt 1 ] || fail "the list names no file"
    cmp -s "$work/built-list" "$work/list" ||
        fail "the packaged program lists the sample otherwise than $built_tool"
fi
echo "deb: $(basename "$deb"): $(field Version), depends on $depends"
