#!/usr/bin/env bash
# Runs one libFuzzer target for a given time over the machine's cores, in the fuzz
# flavour (clang with AddressSanitizer and UndefinedBehaviorSanitizer, build/fuzz).
#
#   scripts/fuzz.sh TARGET SECONDS [JOBS]
#
# TARGET is a tests/fuzz/<TARGET>_fuzzer.cpp: image, insn, trace, frame. The corpus grows in
# build/fuzz/corpus/TARGET (seeded from the test fixtures on the first run); crashes,
# timeouts and leaks land in build/fuzz/findings/TARGET. A mended finding is kept as
# tests/fuzz/regressions/TARGET/NAME.hex (`xxd -p FILE`), which the test suite replays.
# The workers, and the build's parallel jobs, number JOBS: the argument, else the variable
# $JOBS, else one per core.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 2 ]; then
  echo "usage: scripts/fuzz.sh TARGET SECONDS [JOBS]" >&2
  exit 2
fi
target=$1
seconds=$2
jobs=${3:-${JOBS:-$(nproc)}}
source="$top/tests/fuzz/${target}_fuzzer.cpp"
[ -f "$source" ] || { echo "fuzz.sh: no fuzz target '$target' ($source)" >&2; exit 2; }

bash "$top/scripts/setup.sh" --fuzz
build="$top/build/fuzz"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DZIMRO_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$build" -j "$jobs" --target "${target}_fuzzer" fuzz_seeds zimro_fixtures

corpus="$build/corpus/$target"
findings="$build/findings/$target"
mkdir -p "$corpus" "$findings"
if [ -z "$(ls -A "$corpus")" ]; then
  fixtures=("$build"/tests/fixtures/*)
  executables=()
  for f in "${fixtures[@]}"; do
    [ -x "$f" ] && [ -f "$f" ] && executables+=("$f")
  done
  case $target in
    image) cp "${executables[@]}" "$corpus/" ;;
    *) "$build/tests/fuzz/fuzz_seeds" "$target" "$corpus" "${executables[@]}" ;;
  esac
fi

# Leaks are faults here too (every target frees what it made), but the leak check after
# every run costs most of a reader target's time; the runs go without it, and every input
# the fuzzer kept is then run once with it. A leaking input joins the findings.
# A smaller quarantine and shorter allocation stacks leave a 32-bit worker room for the
# largest inputs the readers accept (millions of operand values).
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:halt_on_error=1:allocator_may_return_null=1:quarantine_size_mb=32:malloc_context_size=8
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$top/tests/fuzz/lsan.supp
fuzzer="$build/tests/fuzz/${target}_fuzzer"
cd "$findings"
status=0
"$fuzzer" -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
  -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 -close_fd_mask=1 \
  -artifact_prefix="$findings/" "$corpus" || status=$?

echo "fuzz.sh: leak check of the $(find "$corpus" -type f | wc -l) inputs kept in $corpus"
find "$corpus" -type f -print0 | ASAN_OPTIONS=${ASAN_OPTIONS/detect_leaks=0/detect_leaks=1} \
  xargs -0 -P "$jobs" -I{} sh -c '"$0" -close_fd_mask=1 "$1" >/dev/null 2>&1 || cp "$1" "$2/leak-${1##*/}"' \
  "$fuzzer" {} "$findings"
echo "fuzz.sh: findings in $findings: $(find "$findings" -type f -size +0 | wc -l)"
exit "$status"
