#!/bin/sh
# Checks `kavor-devtool uri` end to end: $1 is the kavor-devtool program.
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

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/my dir"
cd "$tmp/my dir" || exit 1
# The working folder, encoded as the engine encodes it (its real path: the
# process's working folder is what the tool sees).
here=$(pwd -P | sed -e 's/%/%25/g' -e 's/ /%20/g')
check relative "file://$here/a%231%3F.sysml" "$("$tool" uri 'a#1?.sysml')"
check unc 'file:////server/share/a.sysml' "$("$tool" uri --windows --cwd 'C:\w' '\\server\share\a.sysml')"
check drive 'file:///C:/w/sub/a.sysml' "$("$tool" uri --windows --cwd 'C:\w' 'sub\a.sysml')"

if "$tool" uri --windows 'rel.sysml' >/dev/null 2>&1; then
  echo "FAIL a relative Windows path without --cwd was resolved"
  status=1
fi
exit $status
