#!/usr/bin/env bash
# The main job: set up a fresh Debian 12 machine (demo/setup.sh: R, the
# toolchain, BLAS/LAPACK and the packages zor imports; no test tools),
# install the zor R package from this tree into build/Rlib and cluster R's
# `faithful` data end to end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash demo/setup.sh
lib="$root/build/Rlib"
mkdir -p "$lib"
# Install from a copy, so the package build leaves no objects in src/.
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
tar --exclude='./build*' --exclude='./.git' -cf - . | tar -xf - -C "$copy"
MAKEFLAGS="${MAKEFLAGS:--j$(nproc 2>/dev/null || echo 2)}" R CMD INSTALL --no-test-load -l "$lib" "$copy" \
  >build/Rlib.log 2>&1 || { cat build/Rlib.log; exit 1; }
Rscript --vanilla demo/faithful.R "$lib" "$root/build/demo"
