#!/usr/bin/env bash
# The README's examples (or those of another document: docs/api-examples.md),
# run exactly as written: every ```sh block that holds
# a curl command, in order and in one shell, against the engine serving a
# copy of Demo/ on a free loopback port (the README's 127.0.0.1:8080 becomes
# that port; the copy stands where the README's $PWD/Demo is). An example
# fails when a command fails or an answer has an HTTP error status; an
# answer shown in full under its command (a "# {...}" line without "…" or
# "<") must be the answer given, byte for byte.
#
# usage: tests/readme_examples.sh KAVOR SERVER_JS [README]   (from the repository root)
set -euo pipefail
kavor=$1
server=$2
readme=${3:-$PWD/README.md}
demo=$PWD/Demo

work=$(mktemp -d)
engine=
cleanup() {
  if [[ -n $engine ]]; then
    kill "$engine" 2>/dev/null || true
    wait "$engine" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
cp -R "$demo" "$work/Demo"

# The examples, with the expected answers turned into checks.
awk -v expectDir="$work" '
  /^```sh$/ { inBlock = 1; block = ""; hasCurl = 0; next }
  /^```$/ && inBlock {
    inBlock = 0
    if (hasCurl) printf "%s", block
    next
  }
  inBlock {
    if ($0 ~ /(^|[^[:alnum:]_-])curl /) hasCurl = 1
    if ($0 ~ /^# \{.*\}$/ && $0 !~ /…/ && $0 !~ /</) {
      n++
      print substr($0, 3) > (expectDir "/expect." n)
      block = block "expect_answer " n "\n"
    } else {
      block = block $0 "\n"
    }
  }
' "$readme" >"$work/examples.body"
if ! grep -q 'curl ' "$work/examples.body"; then
  echo "readme_examples: no curl example found in $readme" >&2
  exit 1
fi

# A free port: the system picks one, and it is given back before the engine
# binds it.
port=$(node -e 'const s = require("net").createServer(); s.listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); });')
sed "s/127\.0\.0\.1:8080/127.0.0.1:$port/g" "$work/examples.body" >"$work/examples.run"

(cd "$work" && exec env -u KAVOR_HOST MODEL_DIR="$work/Demo" KAVOR_LSP_SERVER="$server" PORT="$port" HOST=127.0.0.1 \
  "$kavor" 2>"$work/engine.log") &
engine=$!
for _ in $(seq 1 150); do
  if curl -s -o /dev/null "http://127.0.0.1:$port/health"; then break; fi
  if ! kill -0 "$engine" 2>/dev/null; then
    echo "readme_examples: the engine ended before it answered; its log:" >&2
    cat "$work/engine.log" >&2
    exit 1
  fi
  sleep 0.2
done

cat >"$work/examples.sh" <<EOF
set -euo pipefail
# Every answer is kept for the checks and shown; an HTTP error status fails.
curl() { command curl --fail-with-body -sS "\$@" | tee "$work/answer"; echo; }
expect_answer() {
  if [[ "\$(cat "$work/answer")" != "\$(cat "$work/expect.\$1")" ]]; then
    echo "readme_examples: the answer differs from the README's" >&2
    echo "  README: \$(cat "$work/expect.\$1")" >&2
    echo "  engine: \$(cat "$work/answer")" >&2
    exit 1
  fi
}
EOF
cat "$work/examples.run" >>"$work/examples.sh"

if ! (cd "$work" && bash -x "$work/examples.sh"); then
  echo "readme_examples: an example failed; the engine's log:" >&2
  cat "$work/engine.log" >&2
  exit 1
fi
echo "readme_examples: every example ran"
