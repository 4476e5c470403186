#!/usr/bin/env bash
# Builds Tessalune, makes a sample image in ./demo and starts the tool there.
# Type SAMPLE at the prompt after choosing 'e' (dump) or, after a dump, 'r' (rebuild).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/setup.sh" build
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$top/build" -j"$(nproc)" --target tessalune make_image
mkdir -p "$top/demo"
[ -f "$top/demo/SAMPLE.ISO" ] || "$top/build/bin/make_image" --sample "$top/demo/SAMPLE.ISO"
cd "$top/demo"
echo "Sample image: $top/demo/SAMPLE.ISO — choose 'e', then type SAMPLE and press Enter."
exec "$top/build/bin/tessalune"
