#!/bin/sh
# Checks `kavor-devtool coverage` on hand-written models, without a language
# server: $1 is the kavor-devtool program, $2 the repository root.
set -u
tool="$1"
fixtures="$2/tests/fixtures/recovery"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
fail() {
  printf 'FAIL %s\n' "$1"
  status=1
}

"$tool" coverage --model "$fixtures/structure/main.sysml=$fixtures/structure/main.model.json" \
  --model "$fixtures/behaviour.sysml=$fixtures/behaviour.model.json" >"$tmp/out" 2>"$tmp/err"
[ $? -eq 0 ] || fail "fixtures: exit status $(cat "$tmp/err")"
tr -d ' \n' <"$tmp/out" >"$tmp/flat"
grep -q '"relationshipblock":{"drawn":1,' "$tmp/flat" || fail "fixtures: the connection definition is drawn"
grep -q '"unaccounted":\[\],"violations":\[\]' "$tmp/flat" || fail "fixtures: nothing unaccounted"
grep -q 'relationship block: drawn 1' "$tmp/err" || fail "fixtures: the table on stderr"

# A model that says more than the source: the typing is unaccounted.
printf 'package P {\n    part x;\n}\n' >"$tmp/x.sysml"
cat >"$tmp/x.json" <<'JSON'
{"version": 1, "elements": [{"type": "package", "name": "P",
  "range": {"start": {"line": 0, "character": 0}, "end": {"line": 2, "character": 1}},
  "children": [{"type": "part", "name": "x",
    "range": {"start": {"line": 1, "character": 4}, "end": {"line": 1, "character": 11}},
    "relationships": [{"type": "typing", "source": "P::x", "target": "P::T", "name": ""}]}]}]}
JSON
"$tool" coverage --model "$tmp/x.sysml=$tmp/x.json" >"$tmp/out" 2>"$tmp/err"
[ $? -eq 1 ] || fail "unaccounted: exit status"
tr -d ' \n' <"$tmp/out" >"$tmp/flat"
grep -q '"unaccounted":\[{"class":"featurerelation","line":2,"type":"part","name":"x"}\]' "$tmp/flat" ||
  fail "unaccounted: the construct $(cat "$tmp/flat")"

"$tool" coverage >/dev/null 2>&1
[ $? -eq 2 ] || fail "no files: exit status"
"$tool" coverage --model "$tmp/x.sysml=$tmp/missing.json" >/dev/null 2>&1
[ $? -eq 2 ] || fail "unreadable model: exit status"
exit $status
