#!/usr/bin/env bash
# Installs what bench/peers needs: the main job's R and toolchain, CMake to
# build the library, scikit-learn, SciPy and threadpoolctl for Debian's
# /usr/bin/python3, and the reference and OpenBLAS (pthreads) builds of
# BLAS/LAPACK it preloads. Debian packages only; safe to run again; needs
# root for apt-get.
set -euo pipefail
exec bash "$(dirname "$0")/../demo/setup.sh" cmake python3-sklearn python3-scipy \
  python3-threadpoolctl libblas3 liblapack3 libopenblas0-pthread
