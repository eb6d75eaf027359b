#!/usr/bin/env bash
# Every test the hosting guide names beside a statement ("[test: ...]")
# exists in this build's suite, so that a renamed or removed test cannot
# leave the guide pointing at nothing. Names are GROUP.CASE (a trailing *
# matches any ending), as ctest lists them with their parameter prefix and
# suffix.
#
#   guide_test_names.sh GUIDE BUILD_DIR
set -euo pipefail
guide="$1" build="$2"

listed="$(ctest --test-dir "$build" -N | sed -n 's/^ *Test *#[0-9]*: \([^ ]*\).*$/\1/p')"
[ -n "$listed" ] || { echo "guide_test_names: ctest lists no tests in $build" >&2; exit 1; }
# The [test: ...] brackets, joined over line breaks.
names="$(tr '\n' ' ' <"$guide" | grep -o '\[test: [^]]*\]' | grep -oE '[A-Z][A-Za-z0-9/]*\.([A-Z][A-Za-z0-9*]*|\*)' | sort -u)"
[ -n "$names" ] || { echo "guide_test_names: the guide names no tests" >&2; exit 1; }
missing=0
count=0
while read -r name; do
  count=$((count + 1))
  pattern="$(printf '%s' "$name" | sed 's/\*/.*/g')"
  if ! grep -qE "^([A-Za-z0-9]+/)?${pattern}(/.*)?$" <<<"$listed"; then
    echo "guide_test_names: the guide names $name, which is no test of the suite" >&2
    missing=$((missing + 1))
  fi
done <<<"$names"
[ "$missing" -eq 0 ] || exit 1
echo "guide_test_names: the $count tests the guide names exist"
