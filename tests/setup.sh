#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build zor and run all of
# its tests: what the main job needs (demo/setup.sh) and the test tools
# (CMake, GoogleTest, Google Benchmark, testthat, clang's fuzzer and
# sanitizer runtimes, valgrind, and qpdf, HTML Tidy and checkbashisms
# (devscripts) for R CMD check).
# Safe to run again; needs root for apt-get.
set -euo pipefail
exec bash "$(dirname "$0")/../demo/setup.sh" cmake pkg-config libgtest-dev libbenchmark-dev \
  r-cran-testthat clang libclang-rt-14-dev valgrind qpdf tidy devscripts binutils
