#!/usr/bin/env bash
# Installs the Debian packages that building (and, with "test", testing) Tessalune needs,
# when any is missing. Usage: tools/setup.sh build|test
set -euo pipefail

build_packages=(cmake make g++ libgtest-dev libgmock-dev libasound2-dev)
# The independent readers that hold our images to account (libudfread through a small test
# program, xdelta3 for the patches of a rebuild), the fuzzing compiler, the Windows cross build
# with wine to run it, man to render the manual page, and the file systems that share blocks
# between files, which the tests make in a file and mount (util-linux's mount and losetup).
test_packages=(genisoimage xorriso 7zip udftools libcdio-utils libudfread-dev xdelta3 pkg-config
               python3 python3-pefile clang libclang-rt-14-dev valgrind g++-mingw-w64-x86-64-posix
               wine wine64 man-db groff-base xfsprogs btrfs-progs mount)

wanted=("${build_packages[@]}")
if [ "${1:-build}" = test ]; then
    wanted+=("${test_packages[@]}")
fi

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
