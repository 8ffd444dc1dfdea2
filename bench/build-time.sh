#!/usr/bin/env bash
# bench/build-time.sh [--jobs N] [--keep] [--no-warm]
# bench/build-time.sh --web [--jobs N] [build folder]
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
# With --web, only the web front end's share, in a build folder already
# built (default build/dev); pin the cores with taskset to see 2 cores:
#   1. scripts/build-web into a scratch folder, first after removing
#      web/node_modules (a fresh npm ci from the npm cache), then again with
#      them in place
#   2. ctest -L web, every test's time printed
#                           target: fresh web build + ctest -L web under 10 minutes
#   3. ctest of web_unit and web_e2e_core alone (the diagrams, the tree,
#      arrangements and live diagnostics)
#                           target: fresh web build + these under 6 minutes
# Prints each time against its target. Exits 1 when a build or a test run
# fails; missed targets are reported, not failed (the machine may be shared,
# so the numbers are indicative).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

jobs=2
keep=0
warm=1
web=0
webbuild="$root/build/dev"
usage() {
  echo "usage: bench/build-time.sh [--jobs N] [--keep] [--no-warm]" >&2
  echo "       bench/build-time.sh --web [--jobs N] [build folder]" >&2
  exit 2
}
while [[ $# -gt 0 ]]; do
  case "$1" in
    --jobs) jobs=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --no-warm) warm=0; shift ;;
    --web) web=1; shift ;;
    -*) usage ;;
    *) [[ $web -eq 1 ]] || usage; webbuild=$(cd "$1" && pwd); shift ;;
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

if [[ $web -eq 1 ]]; then
  [[ -f $webbuild/CTestTestfile.cmake ]] || { echo "build-time: $webbuild is not a build folder" >&2; exit 2; }
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  echo "build-time: the web front end's share, $jobs parallel jobs, tests in ${webbuild#"$root"/}, log in ${log#"$root"/}"
  rm -rf "$root/web/node_modules"
  t0=$(now)
  step "$root/scripts/build-web" "$scratch/web"
  t1=$(now)
  step "$root/scripts/build-web" "$scratch/web"
  t2=$(now)
  step ctest --test-dir "$webbuild" -L web -j "$jobs" --output-on-failure
  t3=$(now)
  sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \(web_[a-z0-9_]*\) [ .]*Passed *\([0-9.]*\) sec$/  \1 \2 s/p' "$log"
  step ctest --test-dir "$webbuild" -R '^(web_unit|web_e2e_core)$' -j "$jobs" --output-on-failure
  t4=$(now)
  fresh=$(elapsed "$t0" "$t1")
  tests=$(elapsed "$t2" "$t3")
  share=$(awk -v a="$fresh" -v b="$tests" 'BEGIN { printf "%.3f", a + b }')
  diagrams=$(awk -v a="$fresh" -v b="$(elapsed "$t3" "$t4")" 'BEGIN { printf "%.3f", a + b }')
  printf 'web build, fresh npm ci:               %s\n' "$(show "$fresh")"
  printf 'web build, node_modules in place:      %s\n' "$(show "$(elapsed "$t1" "$t2")")"
  printf 'ctest -L web:                          %s\n' "$(show "$tests")"
  printf 'front end, build + all web tests:      %-10s (target < 10m: %s)\n' "$(show "$share")" "$(verdict "$share" 600)"
  printf 'diagrams, build + web_unit + core:     %-10s (target < 6m:  %s)\n' "$(show "$diagrams")" "$(verdict "$diagrams" 360)"
  exit 0
fi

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
