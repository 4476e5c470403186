#!/usr/bin/env bash
# Installs what is missing, checks the layout of the C++ files and that their includes run down
# the layers, builds Tessalune and runs every test: the Linux build's tests, the same under the
# address and undefined-behaviour sanitizers, a bounded fuzzing run, then the Windows build's
# tests under wine.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$top/tools/setup.sh" test
"$top/tools/check-format.sh"
"$top/tools/check-layers.sh"

cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$top/build" -j"$jobs"
(cd "$top/build" && ctest --output-on-failure -j"$jobs")
"$top/tools/sanitize.sh"

if [ -x "$top/tools/fuzz.sh" ]; then
    "$top/tools/fuzz.sh"
fi
if [ -x "$top/tools/test-windows.sh" ]; then
    "$top/tools/test-windows.sh"
fi
echo "All tests passed."
