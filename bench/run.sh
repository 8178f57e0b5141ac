#!/usr/bin/env bash
# Measures dumpil against objdump and against VEX alone, and hoistlog against dumpil.
#
#   bench/run.sh [build-dir]
#       Wall time and peak memory, on the i386 libc and on the largest i386 fixture:
#       dumpil options 0, 1 and 2, objdump -d, and the VEX-only pass; then the ratios of
#       option 0 to objdump and of option 2 to the VEX-only pass. Then hoistlog -t and
#       hoistlog -p -t on a trace of the libc's instructions, beside dumpil option 2 and
#       the VEX-only pass, per instruction. Each figure is the best of $ZIMRO_BENCH_RUNS
#       runs (default 3).
#   bench/run.sh --callgrind [build-dir] [file...]
#       The same runs counted in executed instructions by callgrind, which is exact and
#       repeatable on a noisy machine (default files: the i386 libc and the largest
#       fixture; hoistlog on the trace of the first file), with the instructions executed
#       per listed instruction and the ratios.
#   bench/run.sh --check-listings [build-dir] [file...]
#       Compares the checksums of dumpil's listings (bench/listings.sh) of the i386 and
#       ARM fixtures, libc and libstdc++ (and any file given), and of hoistlog's on
#       traces of the i386 fixtures and libc, with those recorded in
#       bench/listings.sha256; exits 1 when one differs. Files not recorded there are
#       reported and skipped.
#
# Without a build directory it builds the tree with scripts/build.sh normal and uses
# build/normal; either way the build runs $JOBS parallel jobs (default: one per core).
# Every run writes its listing to /dev/null. Measures only: it asserts
# nothing about speed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
runs=${ZIMRO_BENCH_RUNS:-3}

mode=wall
case "${1:-}" in
  --callgrind) mode=callgrind; shift ;;
  --check-listings) mode=check; shift ;;
esac

if [ $# -ge 1 ]; then
  build=$(cd "$1" && pwd)
  shift
  cmake --build "$build" -j "${JOBS:-$(nproc)}" --target dumpil hoistlog translate_floor trace_of_image zimro_fixtures >/dev/null
else
  bash "$top/scripts/build.sh" normal >/dev/null
  build="$top/build/normal"
fi

floor="$build/bench/translate_floor"
dumpil="$build/apps/dumpil"

# The i386 fixture with the most instructions.
largest_fixture() {
  for s in "$top"/tests/fixtures/i386/*.s; do
    f="$build/tests/fixtures/$(basename "$s" .s)"
    echo "$("$floor" "$f" 2>/dev/null | tail -1) $f"
  done | sort -n | tail -1 | cut -d' ' -f2
}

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

# The command of run i of the table on a file.
command_of() {
  local i=$1 file=$2
  case $i in
    0|1|2) echo "$dumpil" "$file" "$i" ;;
    3) echo objdump -d "$file" ;;
    4) echo "$floor" "$file" ;;
  esac
}

ratio() { awk -v x="$1" -v y="$2" 'BEGIN { print (y > 0 ? sprintf("%.2f", x / y) : "n/a") }'; }

report() {
  local file=$1 insns i
  local -a wall peak command
  insns=$("$floor" "$file" | tail -1)  # after VEX's diagnostics, also on standard output
  for i in "${!names[@]}"; do
    read -r -a command <<<"$(command_of "$i" "$file")"
    read -r "wall[i]" "peak[i]" <<<"$(measure "${command[@]}")"
  done
  echo
  echo "$file: $insns instructions"
  printf "  %-16s %10s %12s %12s\n" "run" "wall (s)" "peak (MiB)" "bytes/insn"
  for i in "${!names[@]}"; do
    awk -v n="${names[i]}" -v w="${wall[i]}" -v k="${peak[i]}" -v c="$insns" \
      'BEGIN { printf "  %-16s %10.3f %12.1f %12.0f\n", n, w, k / 1024, k * 1024 / c }'
  done
  echo "  option 0 / objdump: $(ratio "${wall[0]}" "${wall[3]}")    option 2 / translate only: $(ratio "${wall[2]}" "${wall[4]}")"
}

# Executed instructions of one command under callgrind (its own output to /dev/null).
count_instructions() {
  local log
  log=$(mktemp)
  valgrind --tool=callgrind --callgrind-out-file=/dev/null --log-file="$log" "$@" >/dev/null 2>&1 || true
  sed -n 's/.*Collected : *\([0-9]*\).*/\1/p' "$log"
  rm -f "$log"
}

# The runs of one file are counted side by side: each is exact whatever else runs.
report_callgrind() {
  local file=$1 insns i dir
  local -a command counted
  insns=$("$floor" "$file" | tail -1)
  dir=$(mktemp -d)
  for i in "${!names[@]}"; do
    read -r -a command <<<"$(command_of "$i" "$file")"
    count_instructions "${command[@]}" >"$dir/$i" &
  done
  wait
  for i in "${!names[@]}"; do counted[i]=$(cat "$dir/$i"); done
  rm -rf "$dir"
  echo
  echo "$file: $insns instructions"
  printf "  %-16s %16s %12s\n" "run" "executed" "per insn"
  for i in "${!names[@]}"; do
    awk -v n="${names[i]}" -v e="${counted[i]}" -v c="$insns" \
      'BEGIN { printf "  %-16s %16.0f %12.0f\n", n, e, e / c }'
  done
  echo "  option 0 / objdump: $(ratio "${counted[0]}" "${counted[3]}")    option 2 / translate only: $(ratio "${counted[2]}" "${counted[4]}")"
}

# hoistlog on a trace of a real program's instructions, each as if run once, in the order
# the floor translates them, beside dumpil option 2 and the floor on the same program.
# The versioned path keeps every superblock in the arena, whose bound holds about 600,000
# instructions: the trace stops at hoistlog_max_entries.
hoistlog_max_entries=500000
hoistlog_names=("hoistlog -t" "hoistlog -p -t" "dumpil 2" "translate only")

# The command of run i of the hoistlog table.
hoistlog_command_of() {
  local i=$1 program=$2 trace=$3
  case $i in
    0) echo "$build/apps/hoistlog" -t "$trace" ;;
    1) echo "$build/apps/hoistlog" -p -t "$trace" ;;
    2) echo "$dumpil" "$program" 2 ;;
    3) echo "$floor" "$program" ;;
  esac
}

# Runs `measure_with` (measure or count_instructions) on each hoistlog run over a trace
# of `program`, and prints the table with the cost per traced or listed instruction.
hoistlog_report() {
  local measure_with=$1 program=$2 unit=$3 trace entries image_insns i
  local -a figure peak command
  trace=$(mktemp)
  entries=$("$build/bench/trace_of_image" -v 41 -n "$hoistlog_max_entries" "$program" "$trace")
  image_insns=$("$floor" "$program" | tail -1)
  local -a insns=("$entries" "$entries" "$image_insns" "$image_insns")
  local dir
  dir=$(mktemp -d)
  for i in "${!hoistlog_names[@]}"; do
    read -r -a command <<<"$(hoistlog_command_of "$i" "$program" "$trace")"
    if [ "$measure_with" = count_instructions ]; then
      # Counts are exact whatever else runs: the runs go side by side.
      "$measure_with" "${command[@]}" >"$dir/$i" &
    else
      "$measure_with" "${command[@]}" >"$dir/$i"
    fi
  done
  wait
  for i in "${!hoistlog_names[@]}"; do read -r "figure[i]" "peak[i]" <"$dir/$i"; done
  rm -rf "$dir" "$trace"
  local -a per_insn
  for i in "${!hoistlog_names[@]}"; do
    per_insn[i]=$(awk -v f="${figure[i]}" -v c="${insns[i]}" 'BEGIN { print f / c }')
  done
  echo
  echo "hoistlog: a version 41 trace of $entries instructions of $program"
  printf "  %-16s %16s %12s\n" "run" "$unit" "per insn"
  # Seconds are shown to the millisecond, counts of instructions whole.
  local decimals=3
  [ "$measure_with" = count_instructions ] && decimals=0
  for i in "${!hoistlog_names[@]}"; do
    awk -v n="${hoistlog_names[i]}" -v f="${figure[i]}" -v p="${per_insn[i]}" -v d="$decimals" \
      'BEGIN { printf "  %-16s %16.*f %12.5g\n", n, d, f, p }'
  done
  echo "  per instruction: hoistlog -t / dumpil 2: $(ratio "${per_insn[0]}" "${per_insn[2]}")" \
       "   hoistlog -p -t / dumpil 2: $(ratio "${per_insn[1]}" "${per_insn[2]}")" \
       "   hoistlog -t / translate only: $(ratio "${per_insn[0]}" "${per_insn[3]}")"
}

check_listings() {
  local reference="$top/bench/listings.sha256" differ=0 key
  local -a files=()
  local source
  for source in "$top"/tests/fixtures/i386/*.s; do
    files+=("$build/tests/fixtures/$(basename "$source" .s)")
  done
  # hoistlog lifts x86 traces: of the i386 fixtures and libc.
  local -a trace_files=("${files[@]}" /usr/lib32/libc.so.6)
  for source in "$top"/tests/fixtures/arm/*.s; do
    files+=("$build/tests/fixtures/$(basename "$source" .s)")
  done
  files+=(/usr/lib32/libc.so.6 /usr/lib32/libstdc++.so.6 "$@")
  while read -r input option stream sum status file; do
    key="$input $option $stream "
    if ! grep -q "^$key" "$reference"; then
      echo "no recorded listing: $file option $option $stream"
    elif ! grep -q "^$key$sum $status " "$reference"; then
      echo "DIFFERS: $file option $option $stream"
      differ=1
    fi
  done < <(bash "$top/bench/listings.sh" "$dumpil" "${files[@]}"
           bash "$top/bench/listings.sh" --traces "$build/apps/hoistlog" "$build/bench/trace_of_image" \
             "${trace_files[@]}")
  [ "$differ" = 0 ] && echo "listings unchanged"
  return "$differ"
}

case $mode in
  wall)
    for file in /usr/lib32/libc.so.6 "$(largest_fixture)"; do report "$file"; done
    hoistlog_report measure /usr/lib32/libc.so.6 "wall (s)" ;;
  callgrind)
    [ $# -ge 1 ] || set -- /usr/lib32/libc.so.6 "$(largest_fixture)"
    for file in "$@"; do report_callgrind "$file"; done
    hoistlog_report count_instructions "$1" "executed" ;;
  check) check_listings "$@" ;;
esac
