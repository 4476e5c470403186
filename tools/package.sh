#!/usr/bin/env bash
# Makes the release packages in dist/: the Debian package (tessalune_VERSION_ARCH.deb) of a
# release build for Linux, and the zip (tessalune-VERSION-windows-x64.zip) of a release build for
# Windows, both by cpack, stripped; then checks both as the tests do. Each build has a folder of
# its own, build-release and build-release-windows, kept between runs: a second run builds only
# what changed. Installs what is missing with tools/setup.sh package.
#   TESSALUNE_DIST  the folder that gets the packages (default: dist in the checkout)
#   TESSALUNE_JOBS  parallel build jobs (default: every core)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${TESSALUNE_JOBS:-$(nproc)}
dist=${TESSALUNE_DIST:-$top/dist}
linux_build=$top/build-release
windows_build=$top/build-release-windows
# Debian's python3-pefile is seen by this Python only, not by others on PATH.
python=/usr/bin/python3
"$top/tools/setup.sh" package

launcher=()
if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# The tool alone, with the image builder that the Debian package's check lists an image of; no
# test programs.
configure() {
    cmake -S "$top" -B "$1" -DCMAKE_BUILD_TYPE=Release -DTESSALUNE_TESTS=OFF "${launcher[@]}" \
        "${@:2}" >/dev/null
}

echo "== Linux release build in $linux_build"
# Hardened as Debian builds its own packages: checked string and memory calls, and a read-only
# relocation table bound at start.
configure "$linux_build" -DCMAKE_CXX_FLAGS=-D_FORTIFY_SOURCE=2 \
    -DCMAKE_EXE_LINKER_FLAGS="-Wl,-z,relro,-z,now"
cmake --build "$linux_build" -j"$jobs"
echo "== Windows release build in $windows_build"
configure "$windows_build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake"
cmake --build "$windows_build" -j"$jobs"

# cpack works in a folder of each build (package/); dist/ gets the packages alone, those of
# earlier versions taken out.
make_package() {
    rm -rf "$1/package"
    (cd "$1" && cpack -B "$1/package" >/dev/null)
}
make_package "$linux_build"
make_package "$windows_build"
mkdir -p "$dist"
rm -f "$dist"/tessalune_*.deb "$dist"/tessalune-*-windows-x64.zip
cp "$linux_build"/package/tessalune_*.deb "$dist"/
cp "$windows_build"/package/tessalune-*-windows-x64.zip "$dist"/
deb=$(ls "$dist"/tessalune_*.deb)
zip=$(ls "$dist"/tessalune-*-windows-x64.zip)

echo "== checks"
MAKE_IMAGE=$linux_build/bin/make_image TESSALUNE=$linux_build/bin/tessalune \
    sh "$top/tests/package/deb_test.sh" "$deb" "$top"
"$python" "$top/tests/windows/check_zip.py" "$zip" "$top"
echo "Packages in $dist:"
ls -l "$deb" "$zip"
