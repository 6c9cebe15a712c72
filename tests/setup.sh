#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build zor and run all of
# its tests (compiler, CMake, reference BLAS/LAPACK, GoogleTest, R, clang's
# fuzzer runtime, valgrind). Safe to run again; needs root for apt-get.
set -euo pipefail
packages=(cmake g++ make pkg-config libblas-dev liblapack-dev libgtest-dev libbenchmark-dev
          r-base-core r-base-dev r-cran-testthat clang libclang-rt-14-dev valgrind qpdf tidy)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  log=$(mktemp)
  if ! { apt-get update -q && apt-get install -y -q --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log"
    exit 1
  fi
fi
