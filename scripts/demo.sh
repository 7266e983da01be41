#!/usr/bin/env bash
# The main job: boots the host firmware with the driver.
set -euo pipefail
build=${1:-build}
if [ -x "$build/bin/tessaro-fetch" ]; then
  exec "$build/bin/tessaro-fetch" --demo
fi
exec "$build/bin/tessaro-boot"
