#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite three
# times: in the release build, in the debug build under AddressSanitizer and
# UndefinedBehaviorSanitizer, and under ThreadSanitizer (any report fails the
# run). Builds the benchmarks (they are run by hand). Finally installs the
# library into a scratch prefix and builds an example against it, as a host would.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
for preset in release debug tsan; do
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: tests"
  if [[ $preset == tsan ]] && command -v setarch >/dev/null; then
    # ThreadSanitizer's fixed memory layout clashes with high address-space
    # randomisation on some kernels; run its tests without randomisation.
    setarch "$(uname -m)" -R ctest --preset "$preset" -j "$jobs"
  else
    ctest --preset "$preset" -j "$jobs"
  fi
done

echo "== benchmarks: build only (they are run by hand, never as tests)"
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$jobs"

echo "== install and build a host against the installed tree"
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install build/release --prefix "$prefix/usr" >/dev/null
cmake -S examples -B "$prefix/host" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix/usr" >/dev/null
cmake --build "$prefix/host" >/dev/null
LD_LIBRARY_PATH="$prefix/usr/lib" "$prefix/host/hello_quarn" >/dev/null
PKG_CONFIG_PATH="$prefix/usr/lib/pkgconfig" pkg-config --exists quarn
echo "installed tree: find_package(quarn) and pkg-config both work"
