#!/usr/bin/env bash
# Installs what the build needs on Debian 12 amd64 (as root) and unpacks the i386
# multiarch BFD/opcodes into the build tree. Safe to run again: each step checks first.
# With --fuzz it also installs what the fuzz targets need.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
deps="$top/build/deps"

packages=(cmake make g++-multilib valgrind binutils-dev googletest
          libbinutils:i386 zlib1g:i386 libzstd1:i386 binutils-arm-linux-gnueabi qemu-user)
# The fuzz targets need clang and its i386 libFuzzer runtime; only scripts/fuzz.sh asks.
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang-14 libclang-rt-14-dev)
fi

missing_packages() {
  local p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || echo "$p"
  done
}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386
  as_root apt-get update -q
fi

todo=$(missing_packages)
if [ -n "$todo" ]; then
  as_root apt-get update -q
  # shellcheck disable=SC2086
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $todo
fi

# The multiarch i386 BFD reads ARM images too; its package cannot be installed beside the
# amd64 toolchain, so it is unpacked into the build tree instead.
multiarch_lib="$deps/root/usr/lib/i386-linux-gnu/libbfd-2.40-multiarch.so"
if [ ! -e "$multiarch_lib" ]; then
  mkdir -p "$deps/download"
  (cd "$deps/download" && rm -f binutils-multiarch_*_i386.deb && apt-get download -o APT::Sandbox::User=root binutils-multiarch:i386)
  dpkg-deb -x "$deps"/download/binutils-multiarch_*_i386.deb "$deps/root"
fi
[ -e "$multiarch_lib" ] || { echo "setup: $multiarch_lib is missing after unpacking" >&2; exit 1; }
echo "setup: dependencies ready"
