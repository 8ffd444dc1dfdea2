#!/bin/sh
# Runs `kavor-devtool coverage` over a list of files of the corpus of real
# models and prints its table: $1 is the kavor-devtool program, $2 the built
# bundle's server.js, $3 the repository root, $4 the list (one path a line,
# relative to the corpus's release folder). Skips (status 77) when the corpus
# or the built language server is missing. KAVOR_CORPUS names another corpus
# folder than the nearest shared/corpus above the repository.
set -u
tool="$1"
server="$2"
list="$4"
# Without KAVOR_CORPUS: the nearest shared/corpus above the repository.
corpus="${KAVOR_CORPUS:-}"
if [ -z "$corpus" ]; then
  dir=$(cd "$3" && pwd)
  corpus="$dir/../shared/corpus"
  while [ "$dir" != "/" ]; do
    dir=$(dirname "$dir")
    if [ -d "$dir/shared/corpus" ]; then corpus="$dir/shared/corpus"; break; fi
  done
fi
release="$corpus/sysml-v2-release"
if [ ! -d "$release" ]; then
  echo "SKIP the corpus folder $corpus is absent"
  exit 77
fi
if [ ! -f "$server" ] || [ ! -x "$(dirname "$server")/sysml-ls" ]; then
  echo "SKIP the built sysml-ls is missing beside $server"
  exit 77
fi
set --
while IFS= read -r file; do
  [ -n "$file" ] && set -- "$@" "$release/$file"
done <"$list"
export KAVOR_LSP_SERVER="$server"
export SYSML_LS_LIBRARY="$release/sysml.library"
unset KAVOR_NODE SYSML_LS_BIN SYSML_LS_LOG SYSML_LS_TEST_FAULT KAVOR_WRITE_TIMING
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$tool" coverage --timeout 600 "$@" >"$tmp/out" 2>"$tmp/err"
status=$?
# The table; the engine's own log lines ("... [lsp] ...", "... [graph] ...") left out.
grep -v ' \[\(lsp\|graph\)\] ' "$tmp/err"
[ $status -eq 0 ] || cat "$tmp/out"
exit $status
