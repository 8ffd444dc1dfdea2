#!/bin/sh
# Checks `kavor-devtool variants` end to end: $1 is the kavor-devtool
# program, $2 the source folder.
set -u
tool="$1"
cars="$2/tests/fixtures/variants-model/cars.sysml"
status=0

fail() {
  printf 'FAIL %s\n' "$1"
  status=1
}

out=$("$tool" variants --select Cars::Vehicle::engine=diesel --select Cars::Vehicle::seats=cloth "$cars") || fail "variants exits non-zero"
echo "$out" | grep -q '"id": "Cars::Vehicle::hitch"' || fail "the hitch point is listed"
echo "$out" | grep -q '"status": "violated"' || fail "diesel without a hitch violates the constraint"
echo "$out" | grep -q '"code": "assertion.violated"' || fail "the violation is a diagnostic"

out=$("$tool" variants --select Cars::Vehicle::engine=diesel,petrol --select Cars::Vehicle::seats=cloth "$cars")
echo "$out" | grep -q '"message": "choose exactly one variant"' || fail "two engines are refused"

if "$tool" variants --select nothing "$cars" >/dev/null 2>&1; then fail "a selection without = is refused"; fi
exit $status
