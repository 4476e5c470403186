#!/usr/bin/env bash
# Builds the Linux unit tests with the address and undefined-behaviour sanitizers in a folder of
# their own (build-sanitize/), any finding ending the program, and runs them through ctest; then
# replays the fuzz targets' kept inputs and seeds through the same sanitizers (plain replay
# programs, no libFuzzer: any compiler). Fails on any finding or failed test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
build="$top/build-sanitize"

# Its warnings are not errors: the plain build holds the code to them (CMakeLists.txt).
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSALUNE_SANITIZE=ON \
    -DTESSALUNE_FUZZ_REPLAY=ON -DTESSALUNE_WARNINGS_AS_ERRORS=OFF >/dev/null
cmake --build "$build" -j"$jobs"

# A leak is a finding too; abort_on_error makes every report end the program with a failure.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# LargePatch moves five images of 4.5 GB through the tool; the sanitizers make that two minutes.
# Its window split and patch check run under them on a sparse 4.5 GiB image in DeltaPatch and
# PatchCheck, and the test itself runs in the plain build.
(cd "$build" && ctest --output-on-failure -j"$jobs" -E '^LargePatch\.')

# The replay programs' scratch files go here.
export TMPDIR="$build/tmp"
rm -rf "$TMPDIR"
mkdir -p "$TMPDIR"
"$build/bin/fuzz_seed_images" "$TMPDIR/dump_walk-seeds" >/dev/null
"$build/bin/fuzz_udf_seeds" "$TMPDIR/udf_view-seeds" >/dev/null
for name in files_log dump_walk udf_view; do
    inputs=()
    for folder in "$top/tests/fuzz/regressions/$name" "$top/tests/fuzz/corpus/$name" \
        "$TMPDIR/$name-seeds"; do
        [ -d "$folder" ] && inputs+=("$folder")
    done
    [ ${#inputs[@]} -gt 0 ] || continue
    echo "== fuzz_$name: replaying the kept inputs and seeds under the sanitizers"
    if ! "$build/bin/fuzz_$name" "${inputs[@]}" >"$build/$name-replay.log" 2>&1; then
        tail -n 40 "$build/$name-replay.log"
        echo "== fuzz_$name: a sanitizer reported (full log: $build/$name-replay.log)" >&2
        exit 1
    fi
    tail -n 1 "$build/$name-replay.log"
done
echo "The sanitizers found nothing."
