#!/usr/bin/env bash
# Fails when a CTest name would differ from one build or run to the next, or
# does not say which case it is. A name goes wrong when gtest's listing
# comment (the parameter's value, often a byte dump holding pointers) is
# taken into it, when a parameterized case has no name generator (the name
# ends in the case's index), or when a typed test's type sits in an anonymous
# namespace (spaces and parentheses, which `ctest -R NAME` cannot match).
# tests/support/param_name.h shows how to name cases.
#   check.sh CTEST BUILD_DIR
set -euo pipefail
ctest=$1
build=$2

listing=$("$ctest" --test-dir "$build" -N)
names=$(printf '%s\n' "$listing" | sed -n 's/^ *Test *#[0-9]*: //p')
if [ -z "$names" ]; then
  echo "no tests registered in $build"
  exit 1
fi

fail=0
report() {  # report WHAT REGEX
  local found
  found=$(printf '%s\n' "$names" | grep -E -- "$2" || true)
  if [ -n "$found" ]; then
    echo "$1:"
    printf '%s\n' "$found" | sed 's/^/  /'
    fail=1
  fi
}
report "names holding gtest's listing of the parameter" 'GetParam\(\) =|TypeParam =|#'
report "names holding a byte dump or an address" 'object <|[0-9A-F]{2}-[0-9A-F]{2}|0x[0-9a-fA-F]{6,}'
report "parameterized cases named by their index (give INSTANTIATE_TEST_SUITE_P a name generator)" '/[0-9]+$|<[0-9]+>'
report "names with spaces or parentheses (a typed test's type in an anonymous namespace?)" '[[:space:]()]'
twice=$(printf '%s\n' "$names" | sort | uniq -d)
if [ -n "$twice" ]; then
  echo "names registered twice:"
  printf '%s\n' "$twice" | sed 's/^/  /'
  fail=1
fi
exit $fail
