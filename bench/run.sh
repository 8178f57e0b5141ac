#!/usr/bin/env bash
# Measures dumpil against objdump and against VEX alone, on the i386 libc and on the
# largest i386 fixture: instructions, wall time and peak memory of each run, then the
# ratios of option 0 to objdump and of option 2 to the translation floor.
#
#   bench/run.sh [build-dir]
#
# Without a build directory it builds the tree with scripts/build.sh normal and uses
# build/normal. Every run writes its listing to /dev/null; each figure is the best of
# $ZIMRO_BENCH_RUNS runs (default 3). Measures only: it asserts nothing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
runs=${ZIMRO_BENCH_RUNS:-3}

if [ $# -ge 1 ]; then
  build=$(cd "$1" && pwd)
  cmake --build "$build" -j8 --target dumpil translate_floor zimro_fixtures >/dev/null
else
  bash "$top/scripts/build.sh" normal >/dev/null
  build="$top/build/normal"
fi

floor="$build/bench/translate_floor"
dumpil="$build/apps/dumpil"

# The i386 fixture with the most instructions.
largest_fixture=$(for s in "$top"/tests/fixtures/i386/*.s; do
  f="$build/tests/fixtures/$(basename "$s" .s)"
  echo "$("$floor" "$f" | tail -1) $f"
done | sort -n | tail -1 | cut -d' ' -f2)

# Prints "seconds kibibytes": the best wall time of the runs (in milliseconds' steps,
# finer than /usr/bin/time's) and the peak resident memory of that run.
measure() {
  local best="" line start end times
  times=$(mktemp)
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    /usr/bin/time -f "%M" -o "$times" "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    line="$(( (end - start) / 1000000 )) $(tail -1 "$times")"
    if [ -z "$best" ] || [ "${line% *}" -lt "${best% *}" ]; then
      best=$line
    fi
  done
  rm -f "$times"
  echo "$(awk -v ms="${best% *}" 'BEGIN { printf "%.3f", ms / 1000 }') ${best#* }"
}

names=("dumpil 0" "dumpil 1" "dumpil 2" "objdump -d" "translate only")

report() {
  local file=$1 insns i
  local -a wall peak command
  insns=$("$floor" "$file" | tail -1)  # after VEX's diagnostics, also on standard output
  for i in "${!names[@]}"; do
    case $i in
      0|1|2) command=("$dumpil" "$file" "$i") ;;
      3) command=(objdump -d "$file") ;;
      4) command=("$floor" "$file") ;;
    esac
    read -r "wall[i]" "peak[i]" <<<"$(measure "${command[@]}")"
  done
  echo
  echo "$file: $insns instructions"
  printf "  %-16s %10s %12s %12s\n" "run" "wall (s)" "peak (MiB)" "bytes/insn"
  for i in "${!names[@]}"; do
    awk -v n="${names[i]}" -v w="${wall[i]}" -v k="${peak[i]}" -v c="$insns" \
      'BEGIN { printf "  %-16s %10.3f %12.1f %12.0f\n", n, w, k / 1024, k * 1024 / c }'
  done
  awk -v a="${wall[0]}" -v b="${wall[3]}" -v c="${wall[2]}" -v d="${wall[4]}" \
    'function ratio(x, y) { return y > 0 ? sprintf("%.2f", x / y) : "n/a" }
     BEGIN { printf "  option 0 / objdump: %s    option 2 / translate only: %s\n", ratio(a, b), ratio(c, d) }'
}

report /usr/lib32/libc.so.6
report "$largest_fixture"
