#!/usr/bin/env bash
# Installs the Debian packages that building (with "test", testing; with "package", making the
# packages of tools/package.sh) Tessalune needs, when any is missing.
# Usage: tools/setup.sh build|test|package
set -euo pipefail

build_packages=(cmake make g++ libgtest-dev libgmock-dev libasound2-dev)
# cpack's Debian package takes its dependencies from dpkg-shlibdeps (dpkg-dev); the zip's program
# is cross-built and stripped with MinGW-w64's compiler and binutils; pefile reads what the
# program carries when package.sh checks the zip.
package_packages=(dpkg-dev g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 python3
                  python3-pefile)
# The independent readers that hold our images to account (libudfread through a small test
# program, stock pycdlib through a small script, xdelta3 for the patches of a rebuild, bchunk and
# libcdio-utils for raw CD images), the fuzzing compiler, the Windows cross build with wine to
# run it, man to render the manual page, what the packages are made with, the Japanese locale's
# source, which the wine tests compile for code page 932, and the file systems that share blocks
# between files, which the tests make in a file and mount (util-linux's mount and losetup), and
# the clang-format the layout is pinned to (tools/check-format.sh).
test_packages=(genisoimage xorriso 7zip udftools libcdio-utils libudfread-dev xdelta3 bchunk
               pkg-config
               python3 python3-pycdlib python3-pefile clang libclang-rt-14-dev valgrind g++-mingw-w64-x86-64-posix
               wine wine64 man-db groff-base locales xfsprogs btrfs-progs mount clang-format-14
               "${package_packages[@]}")

wanted=("${build_packages[@]}")
case "${1:-build}" in
build) ;;
test) wanted+=("${test_packages[@]}") ;;
package) wanted+=("${package_packages[@]}") ;;
*)
    echo "Usage: tools/setup.sh build|test|package" >&2
    exit 2
    ;;
esac

missing=()
for package in "${wanted[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
else
    echo "These Debian packages are missing; install them as root: ${missing[*]}" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
# Without recommends, wine alone would pull in hundreds of MB more.
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
