#!/bin/sh
# Checks `kavor-devtool map` end to end: $1 is the kavor-devtool program,
# $2 the repository root (for the fixtures).
set -u
tool="$1"
fixtures="$2/tests/fixtures/graph"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0

fail() {
  printf 'FAIL %s\n' "$1"
  status=1
}

"$tool" map --model "$fixtures/vehicle.model.json" --source "$fixtures/vehicle.sysml" --indent \
  >"$tmp/out" 2>"$tmp/err"
[ $? -eq 0 ] || fail "fixture: exit status"
grep -q '"id": "P::Vehicle"' "$tmp/out" || fail "fixture: indented graph"
grep 'silent-loss WARN' "$tmp/err" | sed 's/.*\[graph\] silent-loss WARN \([^ ]*\).*/\1/' >"$tmp/codes"
printf 'alias.not_carried\nrelationship_definition.unreachable\n' | cmp -s - "$tmp/codes" ||
  fail "fixture: warning log lines $(cat "$tmp/codes")"

# The structural recovery fixture, mapped from the repository root as a
# user would name it.
(cd "$2" && "$tool" map --model tests/fixtures/recovery/structure/main.model.json \
  --source tests/fixtures/recovery/structure/main.sysml >"$tmp/out" 2>"$tmp/err")
[ $? -eq 0 ] || fail "structure fixture: exit status $(cat "$tmp/err")"
grep -q '"targetFile":"tests/fixtures/recovery/structure/other.sysml"' "$tmp/out" ||
  fail "structure fixture: import resolved through the neighbouring file"

"$tool" map --model "$fixtures/vehicle.model.json" --source "$fixtures/vehicle.sysml" --view overview \
  >"$tmp/out" 2>/dev/null
[ $? -eq 0 ] || fail "view: exit status"
grep -q '"view-member::P::Vehicle::wheels"' "$tmp/out" || fail "view: member edge"

"$tool" map --source "$fixtures/vehicle.sysml" >/dev/null 2>"$tmp/err"
[ $? -eq 1 ] || fail "no model: exit status"
grep -q 'no semantic model available' "$tmp/err" || fail "no model: message"

"$tool" map --model "$fixtures/vehicle.model.json" --source "$tmp/missing.sysml" >/dev/null 2>"$tmp/err"
[ $? -eq 1 ] || fail "missing source: exit status"
grep -q "^read source file: .*missing.sysml" "$tmp/err" || fail "missing source: message"

printf '{"version": "1"}' >"$tmp/bad.json"
"$tool" map --model "$tmp/bad.json" --source "$fixtures/vehicle.sysml" >/dev/null 2>"$tmp/err"
[ $? -eq 2 ] || fail "bad version: exit status"
grep -q 'version' "$tmp/err" || fail "bad version: names the member"

"$tool" map --model "$fixtures/vehicle.model.json" --source "$fixtures/vehicle.sysml" --view nosuch \
  >/dev/null 2>&1
[ $? -eq 2 ] || fail "unknown view: exit status"

# The behaviour fixture: a state machine and an activity read from source.
(cd "$2" && "$tool" map --model tests/fixtures/recovery/behaviour.model.json \
  --source tests/fixtures/recovery/behaviour.sysml >"$tmp/out" 2>"$tmp/err")
[ $? -eq 0 ] || fail "behaviour fixture: exit status $(cat "$tmp/err")"
grep -q '"id":"B::Lamp::off:transition:B::Lamp::on:switchOn"' "$tmp/out" || fail "behaviour fixture: transition"
grep -q '"id":"B::Make::fork__1:action_succession:B::Make::cut:"' "$tmp/out" || fail "behaviour fixture: succession"

# The symbol path: the graph of a file the language server gave no model
# for, from its document symbols.
(cd "$2" && "$tool" map --symbols tests/fixtures/recovery/symbols.json \
  --source tests/fixtures/recovery/symbols.sysml >"$tmp/out" 2>"$tmp/err")
[ $? -eq 0 ] || fail "symbols fixture: exit status $(cat "$tmp/err")"
python3 - "$tmp/out" <<'PY' || fail "symbols fixture: graph"
import json, sys
g = json.load(open(sys.argv[1]))
nodes = [(n["id"], n["kind"], n["fqn"]) for n in g["nodes"]]
want = [("S::Vehicle", "block", ""), ("S::Car", "block", ""), ("S::Person", "block", ""),
        ("S::FuelPort", "port", ""), ("Wheel", "block", "")]
ok = nodes == want
edges = {e["id"] for e in g["edges"]}
for e in ["S::Car:subclassification:S::Vehicle:", "S::Car:aggregation:S::Person:driver",
          "S::Car:association:S::FuelPort:fuelIn", "S::Car:composition:Wheel:wheels [4]"]:
    ok = ok and e in edges
car = g["nodes"][1]
ok = ok and car.get("specializes") == ["Vehicle"]
ok = ok and car.get("attributes") == [{"name": "mass"}]
ok = ok and car.get("ports") == [{"name": "fuelIn", "reference": True}]
if not ok:
    print(json.dumps(g, indent=1))
sys.exit(0 if ok else 1)
PY

"$tool" map --symbols "$2/tests/fixtures/recovery/symbols.json" --source "$tmp/missing.sysml" \
  >/dev/null 2>"$tmp/err"
[ $? -eq 1 ] || fail "symbols, missing source: exit status"
grep -q "^read source file: " "$tmp/err" || fail "symbols, missing source: message"

"$tool" map --symbols "$tmp/bad.json" --source "$fixtures/vehicle.sysml" >/dev/null 2>"$tmp/err"
[ $? -eq 2 ] || fail "symbols, not a list: exit status"
"$tool" map --symbols "$tmp/nosuch.json" --source "$fixtures/vehicle.sysml" >/dev/null 2>"$tmp/err"
[ $? -eq 2 ] || fail "symbols, unreadable: exit status"
grep -q "read symbols file" "$tmp/err" || fail "symbols, unreadable: message"
"$tool" map --model "$fixtures/vehicle.model.json" --symbols "$2/tests/fixtures/recovery/symbols.json" \
  --source "$fixtures/vehicle.sysml" >/dev/null 2>&1
[ $? -eq 2 ] || fail "model and symbols together: exit status"

printf '{}' >"$tmp/empty.json"
: >"$tmp/empty.sysml"
got=$("$tool" map --model "$tmp/empty.json" --source "$tmp/empty.sysml"; printf x)
[ "$got" = '{"nodes":[],"edges":[]}
x' ] || fail "empty model: $got"
exit $status
