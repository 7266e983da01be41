#!/usr/bin/env bash
# The suite and the demo once more, with the driver as its PE32+ image: a
# second build directory configured with TESSARO_USE_DRIVER_IMAGE=ON, where
# every driver test and tool loads bin/tessaro.efi through the host's PE
# loader instead of calling the entry linked into them.
#   ci-image.sh [BUILD_DIR]      (default: build-image)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build-image}
jobs=${JOBS:-$(nproc)}

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESSARO_USE_DRIVER_IMAGE=ON -DTESSARO_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs"
file "$build/bin/tessaro.efi"
"$src"/scripts/loopback-only.sh ctest --test-dir "$build" --output-on-failure -j "$jobs" ${CTEST_ARGS:-}
"$src/scripts/demo.sh" "$build"
