#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks for the main job (demo/run.sh):
# R with its development files, the compiler toolchain, BLAS/LAPACK and the R
# packages the zor package imports. Further Debian package names given as
# arguments are installed with them (tests/setup.sh and bench/setup-peers.sh
# add the tools of their own jobs). Safe to run again; needs root for apt-get.
set -euo pipefail
packages=(r-base-core r-base-dev g++ make libblas-dev liblapack-dev
          r-cran-future r-cran-future.apply r-cran-parallelly r-cran-progressr "$@")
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
