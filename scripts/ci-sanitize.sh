#!/usr/bin/env bash
# The whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer
# (clang), configured as `make sanitize` configures it. Non-zero when the
# build or any test fails.
#   ci-sanitize.sh [BUILD_DIR]      (default: build-asan of the source tree)
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build-asan}
jobs=${JOBS:-$(nproc)}
started=$(date +%s)

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSARO_SANITIZE=ON \
  -DTESSARO_BENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null

# A source edited while the build runs can leave an object compiled from the
# old text but stamped after the edit, which ninja then takes as up to date.
# Objects built against two layouts of one class fail in ways that look like
# sanitizer or compiler faults, so the objects that depend on a file changed
# during the build are removed and built again. A fresh checkout never
# changes during its build: one pass.
stamp=$(mktemp)
changed=$(mktemp)
trap 'rm -f "$stamp" "$changed"' EXIT
for pass in 1 2 3 4; do
  touch "$stamp"
  cmake --build "$build" -j "$jobs"
  find "$src" \( -path "$src/build*" -o -path "$src/.git" \) -prune -o -type f -newer "$stamp" -print >"$changed"
  [ -s "$changed" ] || break
  stale=$(ninja -C "$build" -t deps |
    awk 'NR == FNR { touched[$0] = 1; next }
         /^[^ ]/ { object = substr($0, 1, index($0, ": #deps") - 1); next }
         { sub(/^ +/, ""); if ($0 in touched) print object }' "$changed" - | sort -u)
  [ -n "$stale" ] || break
  if [ "$pass" -eq 4 ]; then
    echo "ci-sanitize: sources still change during the build; testing what was built" >&2
    break
  fi
  echo "ci-sanitize: $(echo "$stale" | wc -l) objects built while their sources changed; building them again" >&2
  (cd "$build" && echo "$stale" | xargs -r rm -f)
done
built=$(date +%s)

# Undefined behaviour aborts the test (-fno-sanitize-recover); the stack
# says where it came from.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
status=0
"$src"/scripts/loopback-only.sh ctest --test-dir "$build" --output-on-failure -j "$jobs" ${CTEST_ARGS:-} || status=$?
echo "ci-sanitize: build $((built - started)) s, tests $(($(date +%s) - built)) s" >&2
exit $status
