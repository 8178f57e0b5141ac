#!/usr/bin/env bash
# First command of a new machine: install what is missing, build, and show dumpil at work
# on the sample program that the build assembles from tests/fixtures/i386/hello.s.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
bash "$top/scripts/build.sh" normal
"$top/build/normal/apps/dumpil" "$top/build/normal/tests/fixtures/hello" 2
