#!/usr/bin/env bash
# Measures dumpil against objdump and against VEX alone, on the i386 libc and on the
# largest i386 fixture: instructions, wall time and peak memory of each run, then the
# ratios of option 0 to objdump and of option 2 to the translation floor. Then hoistlog on
# a trace of the libc's instructions, beside dumpil option 2 and the floor.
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

# hoistlog on a trace of a real program's instructions, each as if run once, in the order
# the floor translates them, beside dumpil option 2 and the floor on the same program.
# The versioned path keeps every superblock in the arena, whose bound holds about 600,000
# instructions: the trace stops at hoistlog_max_entries.
hoistlog_max_entries=500000

hoistlog_report() {
  local program=$1 trace entries image_insns i
  local -a wall peak command
  local -a names=("hoistlog -t" "hoistlog -p -t" "dumpil 2" "translate only")
  cmake --build "$build" -j8 --target hoistlog trace_of_image >/dev/null
  trace=$(mktemp)
  entries=$("$build/bench/trace_of_image" -v 41 -n "$hoistlog_max_entries" "$program" "$trace")
  image_insns=$("$floor" "$program" | tail -1)
  local -a insns=("$entries" "$entries" "$image_insns" "$image_insns")
  for i in "${!names[@]}"; do
    case $i in
      0) command=("$build/apps/hoistlog" -t "$trace") ;;
      1) command=("$build/apps/hoistlog" -p -t "$trace") ;;
      2) command=("$dumpil" "$program" 2) ;;
      3) command=("$floor" "$program") ;;
    esac
    read -r "wall[i]" "peak[i]" <<<"$(measure "${command[@]}")"
  done
  rm -f "$trace"
  echo
  echo "hoistlog: a version 41 trace of $entries instructions of $program"
  printf "  %-16s %10s %12s %12s\n" "run" "wall (s)" "peak (MiB)" "us/insn"
  for i in "${!names[@]}"; do
    awk -v n="${names[i]}" -v w="${wall[i]}" -v k="${peak[i]}" -v c="${insns[i]}" \
      'BEGIN { printf "  %-16s %10.3f %12.1f %12.2f\n", n, w, k / 1024, w * 1e6 / c }'
  done
  awk -v h="${wall[0]}" -v hp="${wall[1]}" -v d="${wall[2]}" -v f="${wall[3]}" \
      -v n="$entries" -v m="$image_insns" \
    'function ratio(x, y) { return y > 0 ? sprintf("%.2f", x / y) : "n/a" }
     BEGIN { printf "  per instruction: hoistlog -p / dumpil 2: %s    hoistlog / translate only: %s\n",
             ratio(hp / n, d / m), ratio(h / n, f / m) }'
}

report /usr/lib32/libc.so.6
report "$largest_fixture"
hoistlog_report /usr/lib32/libc.so.6
