#!/usr/bin/env bash
# Fails when the driver library needs anything from a C or C++ runtime.
#   check.sh LIBRARY SOURCE_DIR
set -euo pipefail
lib=$1
src=$2
fail=0

# Undefined symbols: only the four memory routines the compiler may emit.
# The archive is first linked into one relocatable object, so that calls
# between its members resolve and only what is missing outside remains.
# _GLOBAL_OFFSET_TABLE_ is the linker's own symbol for position-independent
# code, not a runtime dependency.
merged=$(mktemp --suffix=.o)
trap 'rm -f "$merged"' EXIT
ld -r --whole-archive "$lib" -o "$merged"
undefined=$(nm -u --format=posix "$merged" | awk '{print $1}' | sort -u |
  grep -vxE 'memcpy|memset|memmove|memcmp|_GLOBAL_OFFSET_TABLE_' || true)
if [ -n "$undefined" ]; then
  echo "driver library references symbols it does not define:"
  echo "$undefined" | sed 's/^/  /'
  fail=1
fi

# Global constructors would need a runtime to run them.
if objdump -h "$lib" | grep -qE '\.(init_array|ctors)'; then
  echo "driver library has global constructors (.init_array/.ctors sections)"
  fail=1
fi

# Hosted headers in driver sources.
hosted='vector|string|memory|map|unordered_map|set|list|deque|algorithm|iostream|sstream|fstream|functional|thread|mutex|atomic|chrono|cstdio|cstdlib|cstring|cassert|cmath|ctime|stdio\.h|stdlib\.h|string\.h|assert\.h|math\.h|time\.h|new|stdexcept|exception|optional|variant|array|span|string_view|utility|tuple'
hits=$(cd "$src" && grep -rnE "^\s*#\s*include\s*<($hosted)>" driver http tcp tls dns message support 2>/dev/null || true)
if [ -n "$hits" ]; then
  echo "driver sources include hosted headers:"
  echo "$hits" | sed 's/^/  /'
  fail=1
fi

sources=$(cd "$src" && find driver http tcp tls dns message support -name '*.cpp' 2>/dev/null | wc -l)
echo "checked $(basename "$lib"): $sources driver sources"
exit $fail
