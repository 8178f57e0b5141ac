#!/usr/bin/env bash
# Builds examples/lift_file.cpp with the command README.md gives for it, as a reader would
# run it, and compares the program's listing of a fixture with dumpil's: a command that no
# longer builds, or an example that no longer lists what dumpil lists, fails here.
#
#   lift_file_test.sh SOURCE_DIR BUILD_DIR [OPTION...]
#
# The command's $ZIMRO is SOURCE_DIR and its $ZIMRO/build/normal is BUILD_DIR; the OPTIONs
# are added at its end. The command is the indented block after README.md's comment that
# names this script.
set -euo pipefail
ZIMRO=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
shift 2
command=$(awk '/^<!--.*lift_file_test\.sh/ { marked = 1; next }
               marked && /^    / { sub(/^    /, ""); print; inside = 1; next }
               inside { exit }' "$ZIMRO/README.md")
[ -n "$command" ] || { echo "lift_file_test: README.md has no command for the example" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
eval "${command//'$ZIMRO/build/normal'/'$build'}"' "$@"'

fixture="$build/tests/fixtures/hello"
# dumpil keeps its blocks until it exits, by design: only the example is checked for leaks.
ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0 "$build/apps/dumpil" "$fixture" 2 >expected
./lift_file "$fixture" >listed
cmp expected listed

status=0
./lift_file "$work/missing" 2>refused || status=$?
if [ "$status" != 1 ] || ! grep -qxF "lift_file: cannot open $work/missing" refused; then
  echo "lift_file_test: a missing file gave exit status $status and: $(cat refused)" >&2
  exit 1
fi
