#!/bin/sh
# Checks `kavor-devtool modeler-draft` and `modeler-target` end to end: $1 is
# the kavor-devtool program, $2 the repository root.
set -u
tool="$1"
fixtures="$2/tests/fixtures/modeler_text"
status=0

check() {
  name="$1" want="$2" got="$3"
  if [ "$got" != "$want" ]; then
    printf 'FAIL %s\n  want: %s\n  got:  %s\n' "$name" "$want" "$got"
    status=1
  fi
}

field() {  # the line of key $1 in the tool's output $2
  printf '%s\n' "$2" | grep "^  \"$1\":"
}

a=$("$tool" modeler-draft "$fixtures/equal-a.json")
b=$("$tool" modeler-draft "$fixtures/equal-b.json")
check "one digest for two spellings of a request" "$(field documentDigest "$a")" "$(field documentDigest "$b")"
check "one canonical encoding" "$(field canonical "$a")" "$(field canonical "$b")"
check "text" '  "text": "part def Vehicle :> Base {\n  attribute mass : Real;\n}"' "$(field text "$a")"

refused=$("$tool" modeler-draft "$fixtures/refused-request.json")
case "$(field refusal "$refused")" in
  *"Kavor cannot keep a Swim lane"*) ;;
  *) echo "FAIL refusal: $refused"; status=1 ;;
esac

if "$tool" modeler-draft "$fixtures/not-a-request.json" >/dev/null 2>&1; then
  echo "FAIL a body that is not a modeller request was accepted"
  status=1
fi

target=$("$tool" modeler-target --root "$fixtures/model" "$fixtures/target-request.json")
want='{
  "file": "b.sysml",
  "votes": [
    "b.sysml",
    "a.sysml"
  ],
  "reopenedPackages": {
    "Plant": [
      "a.sysml",
      "b.sysml"
    ]
  }
}'
check "target" "$want" "$target"
exit $status
