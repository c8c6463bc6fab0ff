#!/usr/bin/env bash
# Installs what is missing, builds the release preset and runs the main job on
# a bundled sample.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
./build/release/examples/hello_quarn
