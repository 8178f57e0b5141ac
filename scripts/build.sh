#!/usr/bin/env bash
# Configures and builds one flavour of the tree: `normal` (default) or `sanitize`
# (AddressSanitizer + UndefinedBehaviorSanitizer). The build goes to build/<flavour>, with
# $JOBS parallel jobs (default: one per core).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-normal}
case "$flavour" in
  normal)   options=(-DZIMRO_WERROR=ON) ;;
  sanitize) options=(-DZIMRO_SANITIZE=ON) ;;
  *) echo "build.sh: unknown flavour '$flavour' (normal or sanitize)" >&2; exit 2 ;;
esac
cmake -S "$top" -B "$top/build/$flavour" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null
cmake --build "$top/build/$flavour" -j "${JOBS:-$(nproc)}"
