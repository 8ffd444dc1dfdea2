#!/usr/bin/env bash
# bench/build-time.sh [--jobs N] [--keep] [--no-warm]
#
# Measures what CI pays for a clean clone, with N parallel jobs (default 2,
# the CI machine's cores), using the dev preset's settings:
#   1. cold: an empty build folder, ccache disabled (CCACHE_DISABLE=1):
#      a. the platform layer (its library, the test support and its tests),
#         then its unit tests (ctest -L platform, without the kavor-devtool
#         runs, which need the whole program)       target: under 5 minutes
#      b. everything else, then the whole test run  target: whole project
#         (a + b) under 30 minutes
#   2. warm: with ccache primed, a rebuild of everything into an empty
#      build folder                                 target: under 1 minute
# Prints each time against its target. Exits 1 when a build or a test run
# fails; missed targets are reported, not failed (the machine may be shared,
# so the numbers are indicative).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

jobs=2
keep=0
warm=1
while [[ $# -gt 0 ]]; do
  case "$1" in
    --jobs) jobs=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --no-warm) warm=0; shift ;;
    *) echo "usage: bench/build-time.sh [--jobs N] [--keep] [--no-warm]" >&2; exit 2 ;;
  esac
done

"$root/scripts/bootstrap"
export CCACHE_BASEDIR="$root"
cold="$root/build/build-time-cold"
warmdir="$root/build/build-time-warm"
log="$root/build/build-time.log"
mkdir -p "$root/build"
: >"$log"

cleanup() {
  if [[ $keep -eq 0 ]]; then rm -rf "$cold" "$warmdir"; fi
}
trap cleanup EXIT

# Runs a step with its output in the log; on failure shows the log's tail.
step() {
  if ! "$@" >>"$log" 2>&1; then
    echo "build-time: failed: $*" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
}

now() { date +%s.%N; }
# Seconds as "1m23.4s" or "42.0s".
show() { awk -v s="$1" 'BEGIN { m = int(s / 60); r = s - 60 * m; if (m > 0) printf "%dm%04.1fs", m, r; else printf "%.1fs", r }'; }
# verdict <seconds> <limit seconds>
verdict() { awk -v s="$1" -v l="$2" 'BEGIN { print (s < l) ? "within target" : "OVER TARGET" }'; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

configure() { cmake --preset dev -B "$1" >/dev/null; }

platform_targets=(kavor_platform kavor_test_support platform_tests)

echo "build-time: $jobs parallel jobs, dev preset, log in ${log#"$root"/}"

# 1. Cold, without ccache.
rm -rf "$cold"
t0=$(now)
(
  export CCACHE_DISABLE=1
  step configure "$cold"
  step cmake --build "$cold" -j "$jobs" --target "${platform_targets[@]}"
  # kavor-devtool's runs (devtool_*) need the whole program: they count
  # with the rest below.
  step ctest --test-dir "$cold" -L platform -E '^devtool_' -j "$jobs" --output-on-failure
)
t1=$(now)
(
  export CCACHE_DISABLE=1
  step cmake --build "$cold" -j "$jobs"
  step ctest --test-dir "$cold" -j "$jobs" --output-on-failure
)
t2=$(now)
platform=$(elapsed "$t0" "$t1")
whole=$(elapsed "$t0" "$t2")
printf 'cold, platform layer build + tests:   %-10s (target < 5m:  %s)\n' "$(show "$platform")" "$(verdict "$platform" 300)"
printf 'cold, whole project build + all tests: %-10s (target < 30m: %s)\n' "$(show "$whole")" "$(verdict "$whole" 1800)"

# 2. Warm: prime the cache with one build, then time a rebuild into a
# fresh, empty folder at the same place.
if [[ $warm -eq 1 ]]; then
  rm -rf "$warmdir"
  step configure "$warmdir"
  step cmake --build "$warmdir" -j "$jobs"
  rm -rf "$warmdir"
  t3=$(now)
  step configure "$warmdir"
  step cmake --build "$warmdir" -j "$jobs"
  t4=$(now)
  rebuild=$(elapsed "$t3" "$t4")
  printf 'warm ccache, rebuild into empty folder: %-9s (target < 1m:  %s)\n' "$(show "$rebuild")" "$(verdict "$rebuild" 60)"
fi
