#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and the address and undefined-behaviour sanitizers,
# replays every kept regression input, then fuzzes each target for a bounded time; at the end
# replays the kept inputs and the corpus under valgrind, which sees reads of uninitialised
# memory. Fails on any finding; the input that caused it is left under build-fuzz/findings/.
# Usage: tools/fuzz.sh [SECONDS_PER_TARGET]   (default 45)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-45}
build="$top/build-fuzz"
sanitizers="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTESSALUNE_FUZZ=ON \
    -DCMAKE_C_FLAGS="$sanitizers -fno-omit-frame-pointer" \
    -DCMAKE_CXX_FLAGS="$sanitizers -fno-omit-frame-pointer" >/dev/null

# The walk's target exists only once the walk can be called on its own.
available=$(cmake --build "$build" --target help)
targets=()
for target in fuzz_files_log fuzz_dump_walk fuzz_udf_view; do
    if grep -qw "$target" <<<"$available"; then
        targets+=("$target")
    fi
done
wanted=("${targets[@]}")
if grep -qw fuzz_seed_images <<<"$available"; then
    wanted+=(fuzz_seed_images)
fi
if grep -qw fuzz_udf_seeds <<<"$available"; then
    wanted+=(fuzz_udf_seeds)
fi
cmake --build "$build" -j"$(nproc)" --target "${wanted[@]}"

# The targets' scratch files go here; an input that aborts a target leaves its files behind.
export TMPDIR="$build/tmp"
rm -rf "$TMPDIR"
mkdir -p "$TMPDIR"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

status=0
for target in "${targets[@]}"; do
    name=${target#fuzz_}
    program="$build/bin/$target"
    corpus="$build/corpus/$name"
    findings="$build/findings/$name"
    seeds="$top/tests/fuzz/corpus/$name"
    regressions="$top/tests/fuzz/regressions/$name"
    mkdir -p "$corpus" "$findings"

    # Seed images are written afresh by the builder, so they follow its current layout.
    generated=()
    if [ "$name" = dump_walk ] && [ -x "$build/bin/fuzz_seed_images" ]; then
        mkdir -p "$build/seeds/$name"
        "$build/bin/fuzz_seed_images" "$build/seeds/$name"
        generated=("$build/seeds/$name")
    fi
    if [ "$name" = udf_view ] && [ -x "$build/bin/fuzz_udf_seeds" ]; then
        mkdir -p "$build/seeds/$name"
        "$build/bin/fuzz_udf_seeds" "$build/seeds/$name"
        generated=("$build/seeds/$name")
    fi

    kept=()
    if [ -d "$regressions" ]; then
        mapfile -t kept < <(find "$regressions" -type f | sort)
    fi
    if [ ${#kept[@]} -gt 0 ]; then
        echo "== $target: replaying ${#kept[@]} kept inputs"
        if ! "$program" -timeout=10 -handle_xfsz=0 "${kept[@]}" >"$build/$name-replay.log" 2>&1; then
            tail -n 40 "$build/$name-replay.log"
            echo "== $target: a kept input fails again (full log: $build/$name-replay.log)" >&2
            status=1
            continue
        fi
    fi

    # Logs are lines of at most 259 bytes; the walk's inputs hold a few directory sectors and
    # small files.
    max_len=8192
    [ "$name" = dump_walk ] && max_len=131072
    # The UDF planner's inputs hold a control sector, 16 kept sectors and what follows 257.
    [ "$name" = udf_view ] && max_len=131072
    seed_dirs=()
    [ -d "$seeds" ] && seed_dirs+=("$seeds")
    seed_dirs+=("${generated[@]}")
    # Two thirds of the time for the UDF planner keep the whole test run within its budget.
    target_seconds=$seconds
    [ "$name" = udf_view ] && target_seconds=$((seconds * 2 / 3))
    echo "== $target: fuzzing for $target_seconds s"
    # The walk's target bounds the files it writes; a write beyond that bound must fail, not
    # end the process: -handle_xfsz=0.
    if ! "$program" -max_total_time="$target_seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len="$max_len" -handle_xfsz=0 -print_final_stats=1 -artifact_prefix="$findings/" \
        "$corpus" "${seed_dirs[@]}" >"$build/$name-fuzz.log" 2>&1; then
        tail -n 60 "$build/$name-fuzz.log"
        echo "== $target: finding kept in $findings (full log: $build/$name-fuzz.log)" >&2
        status=1
        continue
    fi
    grep -E '^stat::number_of_executed_units|^Done' "$build/$name-fuzz.log" || true
done

# The same targets without sanitizers, replayed under valgrind.
if command -v valgrind >/dev/null; then
    replay="$top/build-fuzz-replay"
    cmake -S "$top" -B "$replay" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSALUNE_FUZZ_REPLAY=ON \
        >/dev/null
    cmake --build "$replay" -j"$(nproc)" --target "${targets[@]}"
    for target in "${targets[@]}"; do
        name=${target#fuzz_}
        inputs=("$build/corpus/$name")
        [ -d "$top/tests/fuzz/regressions/$name" ] && inputs+=("$top/tests/fuzz/regressions/$name")
        echo "== $target: replaying the corpus under valgrind"
        if ! valgrind --quiet --error-exitcode=1 --leak-check=no \
            "$replay/bin/$target" "${inputs[@]}" >"$build/$name-valgrind.log" 2>&1; then
            tail -n 40 "$build/$name-valgrind.log"
            echo "== $target: valgrind found a fault (full log: $build/$name-valgrind.log)" >&2
            status=1
            continue
        fi
        tail -n 1 "$build/$name-valgrind.log"
    done
else
    echo "== valgrind is missing: the corpus is not replayed for uninitialised reads"
fi

if [ "$status" -ne 0 ]; then
    echo "Fuzzing found faults." >&2
    exit 1
fi
echo "Fuzzing found nothing."
