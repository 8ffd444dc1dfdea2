#!/bin/sh
# Checks `kavor-devtool sidecar` end to end: $1 is the kavor-devtool program.
set -u
tool="$1"
status=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

printf '{"nodes":{"modeler-draft-1":{"x":1,"y":1},"A":{"x":10,"y":2}},"edges":{"e":0}}' >"$tmp/in.json"
"$tool" sidecar "$tmp/in.json" --view 'Pump/structure' >"$tmp/out" 2>"$tmp/err" || { echo "FAIL exit"; status=1; }
if ! head -n 1 "$tmp/out" | grep -qx '# yaml-language-server: $schema=../dazuzavuvarovi.v2.schema.json'; then
  echo "FAIL header"; status=1
fi
# Draft elements and empty routing are not written.
if ! grep -q '^    A:$' "$tmp/out" || grep -q 'modeler-draft' "$tmp/out" || grep -q '^edges' "$tmp/out"; then
  echo "FAIL body"; cat "$tmp/out"; status=1
fi
want=$(sha256sum "$tmp/out" | cut -d' ' -f1)
if [ "$(cat "$tmp/err")" != "sha256 $want" ]; then
  echo "FAIL digest: $(cat "$tmp/err") vs $want"; status=1
fi
# The output is what a save writes: reading it again changes nothing.
"$tool" sidecar "$tmp/out" --view 'Pump/structure' >"$tmp/again" 2>/dev/null
cmp -s "$tmp/out" "$tmp/again" || { echo "FAIL not stable"; status=1; }
printf 'a: 1\na: 2\n' >"$tmp/bad.yaml"
if "$tool" sidecar "$tmp/bad.yaml" >/dev/null 2>"$tmp/err"; then
  echo "FAIL a repeated key was accepted"; status=1
fi
grep -q 'parse layout sidecar: line 2' "$tmp/err" || { echo "FAIL message: $(cat "$tmp/err")"; status=1; }
exit $status
