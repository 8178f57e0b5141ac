#!/usr/bin/env bash
# The whole test suite: the normal build, then the sanitizer build; any failure or
# sanitizer report fails the run. Builds and tests run $JOBS at a time (default: one per core).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
jobs=${JOBS:-$(nproc)}

bash "$top/scripts/build.sh" normal
(cd "$top/build/normal" && ctest --output-on-failure -j "$jobs")

# The programs keep their lifted blocks until exit by design, so leak reports would only
# repeat that; every other report ends the test that caused it.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:halt_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
bash "$top/scripts/build.sh" sanitize
(cd "$top/build/sanitize" && ctest --output-on-failure -j "$jobs")
