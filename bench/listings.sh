#!/usr/bin/env bash
# Checksums of dumpil's listings, to tell whether a change of the program changed any
# byte of its output.
#
#   bench/listings.sh DUMPIL FILE...
#
# For every FILE and every option 0, 1 and 2 it prints one line per output stream:
#   <sha256 of FILE> <option> <stdout|stderr> <sha256 of the stream> <exit status> <FILE>
# VEX's listing (option 1) names the addresses of its helper functions inside the
# program, which move with address randomisation and with every change of the program's
# code; they are masked, and the run is made without randomisation. Missing files are
# skipped.
set -euo pipefail
dumpil=$1
shift
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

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
    echo "$input $option stdout $(sha256sum <"$out" | cut -d' ' -f1) $status $file"
    echo "$input $option stderr $(sha256sum <"$err" | cut -d' ' -f1) $status $file"
  done
done
