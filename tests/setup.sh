#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build zor and run all of
# its tests: what the main job needs (demo/setup.sh) and the test tools
# (CMake, GoogleTest, Google Benchmark, testthat, clang's fuzzer and
# sanitizer runtimes, valgrind, qpdf, HTML Tidy and checkbashisms (devscripts)
# for R CMD check, and for the Python package Debian's Python with NumPy,
# scikit-learn, joblib, Dask's distributed, pytest and the build tools pip,
# setuptools, wheel and venv).
# Safe to run again; needs root for apt-get.
set -euo pipefail
exec bash "$(dirname "$0")/../demo/setup.sh" cmake pkg-config libgtest-dev libbenchmark-dev \
  r-cran-testthat clang libclang-rt-14-dev valgrind qpdf tidy devscripts binutils \
  python3 python3-venv python3-pip python3-setuptools python3-wheel python3-numpy python3-scipy \
  python3-sklearn python3-joblib python3-distributed python3-pytest
