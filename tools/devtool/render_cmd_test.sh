#!/bin/sh
# Checks `kavor-devtool render` end to end: $1 is the kavor-devtool program,
# $2 the repository root (for the golden files).
set -u
tool="$1"
golden="$2/tests/fixtures/svg"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0

fail() {
  printf 'FAIL %s\n' "$1"
  status=1
}

printf '{"nodes":[],"edges":[]}' >"$tmp/g.json"
"$tool" render "$tmp/g.json" >"$tmp/out" 2>"$tmp/err"
[ $? -eq 0 ] || fail "empty graph: exit status"
head='<svg xmlns="http://www.w3.org/2000/svg" width="326" height="216" viewBox="0 0 326 216" font-family="Segoe UI, system-ui, sans-serif"><defs><marker id="m-arrow-open" markerWidth="12" markerHeight="12" refX="9" refY="5" orient="auto">'
tail='<rect x="0" y="0" width="326" height="216" fill="#ffffff"/></svg>'
case "$(cat "$tmp/out")" in
  "$head"*"$tail") ;;
  *) fail "empty graph: document begins and ends as expected" ;;
esac
[ -s "$tmp/err" ] && fail "empty graph: nothing on standard error"

echo '{"frame":true}' >"$tmp/o.json"
"$tool" render "$tmp/g.json" "$tmp/o.json" 2>/dev/null | grep -q 'width="318" height="238"' || fail "frame: page size"

echo null >"$tmp/n.json"
"$tool" render "$tmp/n.json" >"$tmp/out" 2>"$tmp/err"
[ $? -eq 1 ] || fail "null graph: exit status"
[ -s "$tmp/out" ] && fail "null graph: nothing on standard output"
grep -q 'no graph to render' "$tmp/err" || fail "null graph: message"
[ "$(wc -l <"$tmp/err")" -eq 1 ] || fail "null graph: one line"

echo '{"frame":true,"titel":"x"}' >"$tmp/bad.json"
"$tool" render "$tmp/g.json" "$tmp/bad.json" >"$tmp/out" 2>"$tmp/err"
[ $? -eq 1 ] || fail "misspelt key: exit status"
[ -s "$tmp/out" ] && fail "misspelt key: nothing on standard output"
grep -q '"titel"' "$tmp/err" || fail "misspelt key: names the key"

printf '{"nodes":[' >"$tmp/broken.json"
"$tool" render "$tmp/broken.json" >"$tmp/out" 2>"$tmp/err"
[ $? -eq 1 ] || fail "malformed graph: exit status"
[ -s "$tmp/out" ] && fail "malformed graph: nothing on standard output"

"$tool" render "$tmp/missing.json" >/dev/null 2>"$tmp/err"
[ $? -eq 1 ] || fail "missing graph: exit status"

case_dir="$golden/sequence-three"
"$tool" render "$case_dir/graph.json" --sequence "$(cat "$case_dir/sequence.txt")" >"$tmp/seq.svg" 2>/dev/null
cmp -s "$tmp/seq.svg" "$case_dir/expected.svg" || fail "sequence: golden file reproduced byte for byte"
"$tool" render "$case_dir/graph.json" --sequence Nope >"$tmp/out" 2>"$tmp/err"
[ $? -eq 1 ] || fail "unknown sequence: exit status"
grep -q '"Three"' "$tmp/err" || fail "unknown sequence: lists the known names"

"$tool" render "$tmp/g.json" --report "$tmp/report.json" >/dev/null 2>&1
grep -q '"leftOut": \[\]' "$tmp/report.json" || fail "report: leftOut always present"
grep -q '"undrawnContainers": \[\]' "$tmp/report.json" || fail "report: undrawnContainers always present"

exit $status
