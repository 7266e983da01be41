#!/usr/bin/env bash
# The main job: tessaro-fetch downloads from the embedded test origin through
# the driver and reports what it saw.
set -euo pipefail
build=${1:-build}
exec "$build/bin/tessaro-fetch" --demo
