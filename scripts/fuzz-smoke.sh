#!/usr/bin/env bash
# Runs every libFuzzer target of a TESSARO_FUZZ build on its seed corpus for
# a bounded time and fails on any finding (crash, sanitizer report, leak,
# time-out or out-of-memory).
#   fuzz-smoke.sh BUILD_DIR [SECONDS]
set -euo pipefail

build=${1:?usage: fuzz-smoke.sh BUILD_DIR [SECONDS]}
seconds=${2:-30}
src=$(cd "$(dirname "$0")/.." && pwd)
corpora=$src/tests/fuzz/corpus

targets=$(find "$build" -maxdepth 3 -type f -name '*_fuzz' -perm -u+x | sort)
if [ -z "$targets" ]; then
  echo "no fuzz targets under $build (configure with -DTESSARO_FUZZ=ON and clang)" >&2
  exit 1
fi

fail=0
for target in $targets; do
  name=$(basename "$target")
  seeds=$corpora/$name
  if [ ! -d "$seeds" ]; then
    echo "$name: no seed corpus at $seeds" >&2
    fail=1
    continue
  fi
  # New inputs go to a scratch corpus, so the checked-in seeds stay as they are.
  work=$(mktemp -d)
  artifacts=$(mktemp -d)
  echo "== $name (${seconds}s)"
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "$work" "$seeds" >"$work.log" 2>&1; then
    echo "$name: FINDING" >&2
    tail -n 60 "$work.log" >&2
    ls -l "$artifacts" >&2
    fail=1
  else
    grep -E '^stat::number_of_executed_units|^Done' "$work.log" || true
  fi
  rm -rf "$work" "$work.log" "$artifacts"
done
exit $fail
