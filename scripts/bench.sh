#!/usr/bin/env bash
# The benchmarks: driver parts against memcpy (tessaro-micro), then
# tessaro-fetch against curl on one nginx on loopback (tessaro-bench).
#   bench.sh [BUILD_DIR]            (default: build)
# Environment:
#   BENCH_QUICK=1    fewer pairs and smaller files, for trying things out
#   BENCH_PAIRS=N    pairs of runs per measurement (default 9, quick 3)
#   BENCH_PROFILE=0  skip the callgrind part
#   BENCH_MICRO=0    skip the micro-benchmarks
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
bin=$build/bin

for tool in tessaro-fetch tessaro-bench; do
  if [ ! -x "$bin/$tool" ]; then
    echo "bench: no $bin/$tool (configure with -DTESSARO_BENCH=ON and build)" >&2
    exit 1
  fi
done
for tool in /usr/bin/curl /usr/sbin/nginx; do
  if [ ! -x "$tool" ]; then
    echo "bench: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done

echo "== machine"
echo "cores: $(nproc)"
echo "cpu: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
echo "memory: $(awk '/^MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "curl: $(/usr/bin/curl --version | head -n 1 | cut -d' ' -f1-2), $(/usr/sbin/nginx -v 2>&1 | sed 's/.*: //')"
echo "build: $(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null || echo unknown)"

if [ "${BENCH_MICRO:-1}" != 0 ] && [ -x "$bin/tessaro-micro" ]; then
  echo
  echo "== driver parts against memcpy (tessaro-micro)"
  min_time=1
  [ "${BENCH_QUICK:-0}" != 0 ] && min_time=0.2
  "$bin/tessaro-micro" --benchmark_min_time="$min_time"
fi

echo
echo "== tessaro-fetch against curl (tessaro-bench)"
args=(--fetch "$bin/tessaro-fetch" --source "$src")
[ "${BENCH_QUICK:-0}" != 0 ] && args+=(--quick)
[ -n "${BENCH_PAIRS:-}" ] && args+=(--pairs "$BENCH_PAIRS")
[ "${BENCH_PROFILE:-1}" = 0 ] && args+=(--no-profile)
exec "$bin/tessaro-bench" "${args[@]}"
