#!/bin/sh
# Checks `kavor-devtool json` end to end: $1 is the kavor-devtool program.
set -u
tool="$1"
status=0

check() {
  name="$1" want="$2" got="$3"
  if [ "$got" != "$want" ]; then
    printf 'FAIL %s\n  want: %s\n  got:  %s\n' "$name" "$want" "$got"
    status=1
  fi
}

input='{"b":"<&>","a":1.0,"c":1e-7}'
check sorted '{"a":1,"b":"\u003c\u0026\u003e","c":1e-7}' \
  "$(printf '%s' "$input" | "$tool" json --sort-keys)"

# Indented: two spaces per level and a final newline (kept by the x guard).
want=$(printf '{\n  "b": "\\u003c\\u0026\\u003e",\n  "a": 1,\n  "c": 1e-7\n}\nx')
check indented "$want" "$(printf '%s' "$input" | "$tool" json --indent; printf x)"

if printf '%s' '{"a":1} x' | "$tool" json >/dev/null 2>&1; then
  echo "FAIL trailing garbage was accepted"
  status=1
fi
exit $status
