#!/usr/bin/env bash
# The main job: set up a fresh Debian 12 machine, build zor and cluster R's
# `faithful` data end to end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tests/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOR_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
Rscript --vanilla demo/faithful.R build/libzor.so
