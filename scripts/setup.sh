#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, if any is missing.
# Run as root (or with sudo) on Debian 12.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config  # toolchain
  libicu-dev                         # code pages and linguistic comparison
  libpcre2-dev                       # the regular-expression engine (32-bit, JIT)
  libcli11-dev                       # the command-line tool's arguments
  googletest libgtest-dev libgmock-dev  # the test suites
  libxml2-dev                        # tests only: checks the XML writer's output
  libbenchmark-dev                   # the benchmarks (built by the test script, run by hand)
  libabsl-dev                        # benchmarks only: the hash map they compare with
  clang libfuzzer-14-dev             # the fuzz targets (run for a short time by CI)
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then missing+=("$p"); fi
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
