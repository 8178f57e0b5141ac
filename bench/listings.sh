#!/usr/bin/env bash
# Checksums of dumpil's and hoistlog's listings, to tell whether a change of the programs
# changed any byte of their output.
#
#   bench/listings.sh DUMPIL FILE...
#
# For every FILE and every option 0, 1 and 2 it prints one line per output stream:
#   <sha256 of FILE> <option> <stdout|stderr> <sha256 of the stream> <exit status> <FILE>
# VEX's listing (option 1) names the addresses of its helper functions inside the
# program, which move with address randomisation and with every change of the program's
# code; they are masked, and the run is made without randomisation. Missing files are
# skipped.
#
#   bench/listings.sh --traces HOISTLOG TRACE_OF_IMAGE FILE...
#
# For every FILE, traces of its first $trace_entries instructions in versions 40, 41 and
# 50 (made with TRACE_OF_IMAGE), and for each trace the lines of `hoistlog -t` and
# `hoistlog -p -t`, with the trace's checksum first and "hoistlog-t" or "hoistlog-p-t" as
# the option.
set -euo pipefail
trace_entries=100000
out=$(mktemp)
err=$(mktemp)
trace=$(mktemp)
trap 'rm -f "$out" "$err" "$trace"' EXIT

# The checksum of a run's output with the name of its input file masked: messages that
# name the file must not depend on where the tree or the temporary trace lies.
masked_sum() {
  NAME=$2 perl -pe 's/\Q$ENV{NAME}\E/FILE/g' <"$1" | sha256sum | cut -d' ' -f1
}

# Prints the lines of one run of the program on `named`: its checksum key, its option
# name, the file reported.
print_run() {
  local input=$1 option=$2 file=$3 status=$4 named=$5
  echo "$input $option stdout $(masked_sum "$out" "$named") $status $file"
  echo "$input $option stderr $(masked_sum "$err" "$named") $status $file"
}

if [ "${1:-}" = --traces ]; then
  hoistlog=$2
  trace_of_image=$3
  shift 3
  for file in "$@"; do
    [ -f "$file" ] || continue
    for version in 40 41 50; do
      # A file without instructions makes no trace.
      "$trace_of_image" -v "$version" -n "$trace_entries" "$file" "$trace" >/dev/null 2>&1 || continue
      input=$(sha256sum <"$trace" | cut -d' ' -f1)
      for print in "" -p; do
        status=0
        setarch -R "$hoistlog" ${print:+"$print"} -t "$trace" >"$out" 2>"$err" || status=$?
        print_run "$input" "hoistlog${print}-t" "$file.v$version" "$status" "$trace"
      done
    done
  done
  exit 0
fi

dumpil=$1
shift

mask_helper_addresses() {
  sed -E 's/((x86g|armg)_[A-Za-z0-9_]*(\[[^]]*\])*)\{0x[0-9a-f]+\}/\1{helper}/g'
}

for file in "$@"; do
  [ -f "$file" ] || continue
  input=$(sha256sum <"$file" | cut -d' ' -f1)
  for option in 0 1 2; do
    status=0
    setarch -R "$dumpil" "$file" "$option" >"$out" 2>"$err" || status=$?
    if [ "$option" = 1 ]; then
      mask_helper_addresses <"$out" >"$out.masked"
      mv "$out.masked" "$out"
    fi
    print_run "$input" "$option" "$file" "$status" "$file"
  done
done
