#!/usr/bin/env bash
# Installs what is missing, builds the release preset and runs the main job on
# a bundled sample: the plain text of an RTF letter.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
./build/release/tools/quarn text tests/data/rtf/sample.rtf
