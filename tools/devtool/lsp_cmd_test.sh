#!/bin/sh
# Checks the language-server subcommands of kavor-devtool end to end against
# the scripted node peer: $1 is the kavor-devtool program, $2 the repository
# root. Skips (status 0, with a note) when node is not installed.
set -u
tool="$1"
root="$2"
if ! command -v node >/dev/null 2>&1; then
  echo "SKIP node is not installed"
  exit 0
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp "$root"/tests/fixtures/lsp/* "$tmp"/
cd "$tmp" || exit 1
export KAVOR_LSP_SERVER="$root/tests/lsp/peer/peer.js"
unset KAVOR_WRITE_TIMING
status=0
fail() {
  printf 'FAIL %s\n' "$1"
  status=1
}

"$tool" analyze vehicle.sysml >out 2>err || fail "analyze: exit status"
grep -q "doesn't support \`state machine def\`" out || fail "analyze: hint"
grep -q '"name": "Power"' out || fail "analyze: short name split"
grep -q '"partType": "Power"' out || fail "analyze: reference rewritten"

"$tool" diagnose-model clean.sysml broken.sysml missing.sysml >out 2>err || fail "diagnose-model: exit status"
tr -d ' \n' <out >flat
grep -q '"files":\[{"path":"clean.sysml","uri":"[^"]*","diagnostics":null},{"path":"broken.sysml"' flat ||
  fail "diagnose-model: entries $(cat flat)"
grep -q '"leftOut":\["missing.sysml"\]' flat || fail "diagnose-model: left out"
grep -q 'DiagnoseModel files=2 ' err || fail "diagnose-model: timing line"
KAVOR_WRITE_TIMING=" 0 " "$tool" diagnose-model clean.sysml broken.sysml >out 2>err
grep -q 'DiagnoseModel files=' err && fail "diagnose-model: timing line not switched off"

before=$(sha256sum clean.sysml)
for key in clean.sysml ./clean.sysml; do
  "$tool" candidate --keep-open --text "$key=broken-candidate.sysml" clean.sysml other.sysml >out 2>err ||
    fail "candidate $key: exit status"
  tr -d ' \n' <out >flat
  grep -q '"path":"clean.sysml","uri":"[^"]*","diagnostics":\[{' flat || fail "candidate $key: error reported"
  grep -q 'DiagnoseCandidate files=2 changed=1 resident=true total=[0-9]*ms hold=[0-9]*ms forget=[0-9]*ms open=[0-9]*ms barrier=[0-9]*ms quiet=[0-9]*ms grace=[0-9]*ms read=[0-9]*ms$' err ||
    fail "candidate $key: timing line $(cat err)"
done
[ "$before" = "$(sha256sum clean.sysml)" ] || fail "candidate: the file on disk changed"
"$tool" candidate --text new.sysml=broken-candidate.sysml clean.sysml new.sysml >out 2>err || fail "candidate new: exit"
tr -d ' \n' <out >flat
grep -q '"path":"new.sysml","uri":"[^"]*","diagnostics":\[{' flat || fail "candidate: a new file is diagnosed"
[ -e new.sysml ] && fail "candidate: a new file was written"

"$tool" unified --model a.sysml=a.model.json --model b.sysml=b.model.json >out 2>err || fail "unified: exit status"
grep -q '"id":"P::A:dependency:P::B:"' out || fail "unified: cross-file edge"
[ "$(grep -o '"name":"Overview","fqn"' out | wc -l)" -eq 1 ] || fail "unified: one Overview view"

"$tool" unified vehicle.sysml missing.sysml >out 2>err || fail "unified files: exit status"
grep -q '"id":"Vehicle::Power"' out || fail "unified files: the split short name"
grep -q 'left out missing.sysml' err || fail "unified files: left out"

"$tool" warm clean.sysml other.sysml >out 2>err || fail "warm: exit status"
grep -q 'warm-up built 2 file(s)' err || fail "warm: built line"
[ -s out ] && fail "warm: prints nothing on stdout"

"$tool" rename vehicle.sysml 2 4 motor >out 2>err || fail "rename: exit status"
grep -q '"newText": "motor"' out || fail "rename: edits"

"$tool" analyze >/dev/null 2>&1
[ $? -eq 2 ] || fail "usage error: exit status"
"$tool" analyze missing.sysml >/dev/null 2>err
[ $? -eq 1 ] || fail "missing file: exit status"
grep -q 'could not read that file' err || fail "missing file: message"

exit $status
