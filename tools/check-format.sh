#!/usr/bin/env bash
# Checks that every C++ source and header of the project is laid out as .clang-format says, with
# the one clang-format the layout is pinned to: another major version lays the same file out
# differently, so its verdict would mean nothing. Lists the files that differ and fails on any.
# Usage: tools/check-format.sh (clang-format-14 -i FILE... fixes a file)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
pinned=14
format=clang-format-$pinned

if ! command -v "$format" >/dev/null 2>&1; then
    echo "$format is missing: tools/setup.sh test installs it." >&2
    exit 1
fi
version=$("$format" --version)
major=$(sed -n 's/.*clang-format version \([0-9]*\)\..*/\1/p' <<<"$version")
if [ "$major" != "$pinned" ]; then
    echo "The layout is pinned to clang-format $pinned; $format is another: $version" >&2
    exit 1
fi

cd "$top"
mapfile -d '' files < <(git ls-files -z '*.cpp' '*.h')
if ! "$format" --dry-run -Werror "${files[@]}" >/dev/null 2>&1; then
    # One run over them all is quick; only when it fails, each file is asked on its own.
    differing=()
    for file in "${files[@]}"; do
        "$format" --dry-run -Werror "$file" >/dev/null 2>&1 || differing+=("$file")
    done
    echo "These files are not laid out as .clang-format says ($format -i fixes them):" >&2
    printf '    %s\n' "${differing[@]}" >&2
    exit 1
fi
echo "Every C++ file is laid out as .clang-format says."
