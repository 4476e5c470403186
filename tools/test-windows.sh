#!/usr/bin/env bash
# Builds Tessalune for Windows with MinGW-w64 and tests it under wine: the unit tests through
# ctest (the console's own on a pseudo-terminal of script(1), which wine makes a console), the
# resources of tessalune.exe, the zip that cpack makes of it, a dump, an edit and a rebuild driven
# through a console, the same from a Command Prompt script through the command line, and names
# and paths (the double-byte code page 932, a full path past 260 characters). Installs nothing:
# tools/setup.sh test does that.
#   TESSALUNE_WINDOWS_BUILD  the Windows build folder (default: build-windows in the checkout)
#   TESSALUNE_LINUX_BUILD    the Linux build whose make_image makes the sample image and whose
#                            tessalune lists it as the Windows one must (default: build)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
windows_build=${TESSALUNE_WINDOWS_BUILD:-$top/build-windows}
linux_build=${TESSALUNE_LINUX_BUILD:-$top/build}
# Debian's python3-pefile is seen by this Python only, not by others on PATH.
python=/usr/bin/python3

missing=()
for tool in cmake x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix \
    x86_64-w64-mingw32-windres wine wineserver wineboot xorriso isoinfo 7zz xdelta3 script \
    localedef "$python"; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ -x "$python" ] && ! "$python" -c 'import pefile' 2>/dev/null; then
    missing+=("pefile for $python (python3-pefile)")
fi
if [ ! -f /usr/share/i18n/locales/ja_JP ]; then
    missing+=("/usr/share/i18n/locales/ja_JP (locales)")
fi
if [ ! -f /usr/src/googletest/CMakeLists.txt ]; then
    missing+=("/usr/src/googletest (googletest)")
fi
if [ ${#missing[@]} -gt 0 ]; then
    echo "test-windows.sh: missing ${missing[*]}; run tools/setup.sh test" >&2
    exit 1
fi

echo "== Windows build (MinGW-w64) in $windows_build"
cmake -S "$top" -B "$windows_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$windows_build" -j"$jobs"

# The sample image comes from the Linux build's image builder, the list to match from its
# program.
if [ ! -x "$linux_build/bin/make_image" ] || [ ! -x "$linux_build/bin/tessalune" ]; then
    cmake -S "$top" -B "$linux_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$linux_build" -j"$jobs" --target make_image tessalune
fi

# A prefix of its own, thrown away afterwards: wine writes nothing into the home folder, and
# no setting of an earlier run leaks into this one.
prefix=$(mktemp -d "${TMPDIR:-/tmp}/tessalune-wine-prefix.XXXXXX")
# The Japanese locale, compiled for this run alone: wine takes the ANSI code page 932 from its
# language, and the Linux file names stay UTF-8.
locales=$(mktemp -d "${TMPDIR:-/tmp}/tessalune-locales.XXXXXX")
localedef -i ja_JP -f UTF-8 "$locales/ja_JP.UTF-8"
export WINEPREFIX=$prefix WINEDEBUG=-all LANG=C.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe,winepulse.drv=d"
unset DISPLAY WAYLAND_DISPLAY
server_started=no
cleanup() {
    if [ "$server_started" = yes ]; then
        wineserver -k 2>/dev/null || true
        wineserver -w 2>/dev/null || true
    fi
    rm -rf "$prefix" "$locales"
}
trap cleanup EXIT

echo "== wine prefix in $prefix"
wineboot -i >/dev/null 2>&1
wineserver -w
# One server for the whole run: without it every wine process starts its own, which costs
# seconds, and a sound played in the session that made the prefix stalls.
wineserver -p
server_started=yes
# The first program of a session starts wine's background services, which keep whatever
# output that program had: were it a pipe that ctest reads, ctest would wait on it to the end.
wine cmd /c exit </dev/null >/dev/null 2>&1

# Each stage runs even when one before it failed, so that one run shows every failure.
failed=()
echo "== unit tests under wine"
# Under a heavy load wine at times loses a death test's child process, and the test ends with no
# failure of its own printed (seen once in five runs beside a full build on every core). A test
# gets a second run then; one that fails twice fails the stage.
(cd "$windows_build" && ctest --output-on-failure -j"$jobs" --repeat until-pass:2) ||
    failed+=("unit tests")

echo "== resources of tessalune.exe"
"$python" "$top/tests/windows/check_resources.py" "$windows_build/bin/tessalune.exe" "$top/res" \
    "$top/app/version.h" || failed+=("resources")

echo "== the zip that cpack makes of the build"
"$python" "$top/tests/windows/check_zip.py" "$windows_build" "$top" || failed+=("zip")

echo "== dump, edit and rebuild under wine"
"$python" "$top/tests/windows/end_to_end.py" "$windows_build/bin/tessalune.exe" \
    "$linux_build/bin/make_image" || failed+=("end to end")

echo "== the command line for scripts under wine"
"$python" "$top/tests/windows/command_line.py" "$windows_build/bin/tessalune.exe" \
    "$linux_build/bin/make_image" "$linux_build/bin/tessalune" || failed+=("command line")

echo "== names and paths under wine"
# The unit tests of names in a double-byte code page, run again on code page 932, where their
# double-byte cases apply; they check that they run there.
(cd "$windows_build" && LOCPATH=$locales LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 \
    TESSALUNE_DOUBLE_BYTE_NAMES=1 ctest --output-on-failure -j"$jobs" -R '^DoubleByteNames\.' \
    --no-tests=error) || failed+=("names on code page 932")
"$python" "$top/tests/windows/names_and_paths.py" "$windows_build/bin/tessalune.exe" \
    "$linux_build/bin/make_image" "$locales" || failed+=("names and paths")

if [ ${#failed[@]} -gt 0 ]; then
    echo "Windows tests FAILED: ${failed[*]}" >&2
    exit 1
fi
echo "Windows tests passed."
