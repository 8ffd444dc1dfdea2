#!/bin/sh
# Checks `kavor-devtool identity` end to end: $1 is the kavor-devtool program.
set -u
tool="$1"
status=0

fail() {
  printf 'FAIL %s\n' "$1"
  status=1
}

id_of() { printf "$1" | sha256sum | cut -c1-24; }

d=$(mktemp -d)
trap 'rm -rf "$d"' EXIT

out=$("$tool" identity "$d" derive Vehicle) || fail "derive exits non-zero"
echo "$out" | grep -qx "derive: e-$(id_of Vehicle)" || fail "derive prints the identifier: $out"
empty=$(printf '{\n  "version": 1,\n  "elements": null\n}')
[ "$(echo "$out" | tail -n 4)" = "$empty" ] || fail "a missing ledger prints the empty form: $out"
[ -e "$d/kavor.identity.json" ] && fail "no file is written without --write"

"$tool" identity "$d" --write materialize A A::x >/dev/null 2>&1 || fail "materialize"
"$tool" identity "$d" --write relocate A B >/dev/null 2>&1 || fail "relocate"
"$tool" identity "$d" --write materialize A >/dev/null 2>&1 || fail "materialize again"
ledger=$(cat "$d/kavor.identity.json")
want=$(cat <<JSON
{
  "version": 1,
  "elements": [
    {
      "id": "e-$(id_of 'A\0001')",
      "fqn": "A",
      "aliasIds": [
        "kavor:fqn:A"
      ]
    },
    {
      "id": "e-$(id_of A)",
      "fqn": "B",
      "aliasIds": [
        "kavor:fqn:A",
        "kavor:fqn:B"
      ]
    },
    {
      "id": "e-$(id_of A::x)",
      "fqn": "B::x",
      "aliasIds": [
        "kavor:fqn:A::x",
        "kavor:fqn:B::x"
      ]
    }
  ]
}
JSON
)
[ "$ledger" = "$want" ] || { fail "ledger after materialize, relocate, materialize"; printf '%s\n' "$ledger"; }

if "$tool" identity "$d" relocate A >/dev/null 2>&1; then fail "relocate with one name is refused"; fi
exit $status
