#!/usr/bin/env bash
# Checks that every include of the tool's code runs down its layers: a folder includes its own
# headers and those of folders below it, never one above, and the three modes (dump, rebuild,
# report) include none of each other. The test-image builder (tools/) takes nothing of the tool
# but the byte-order helpers of image/bytes.h, so that the images the tool is tested on are not
# made by the code under test. Lists every include that breaks the order and fails on any.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

# The rank of each folder: an include must name a folder of a lower rank, or its own.
declare -A rank=(
    [res]=0
    [platform]=1
    [text]=2 [image]=2
    [files_log]=3
    [iso]=4
    [udf]=5
    [data_area]=6
    [dump]=7 [rebuild]=7 [report]=7
    [app]=8
)

broken=0
while IFS= read -r -d '' file; do
    folder=${file%%/*}
    [ "$folder" = tools ] || [ -n "${rank[$folder]:-}" ] || continue
    while IFS= read -r line; do
        target=$(sed -n 's/^#include "\([a-z_]*\)\/.*/\1/p' <<<"$line")
        header=$(sed -n 's/^#include "\([^"]*\)".*/\1/p' <<<"$line")
        [ -n "$target" ] || continue
        if [ "$folder" = tools ]; then
            [ "$target" = tools ] || [ "$header" = image/bytes.h ] && continue
        elif [ "$target" = "$folder" ]; then
            continue
        elif [ -n "${rank[$target]:-}" ] && [ "${rank[$target]}" -lt "${rank[$folder]}" ]; then
            continue
        fi
        echo "$file includes $header" >&2
        broken=1
    done < <(grep '^#include "' "$file" || true)
done < <(git ls-files -z -- '*.cpp' '*.h')

if [ "$broken" -ne 0 ]; then
    echo "These includes run against the layers (docs/architecture.md draws them)." >&2
    exit 1
fi
echo "Every include runs down the layers."
