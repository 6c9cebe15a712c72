#!/usr/bin/env bash
# Builds the R package zor from a clean copy of the repository and runs
# R CMD check --as-cran on the tarball, offline. Fails unless the check ends
# with "Status: OK" (no ERROR, WARNING or NOTE); fails too when a figure of
# docs/ is not what the checked package draws, and unless the shared object
# the check installed gives the golden table bit for bit (golden.sh).
#
#   bash tests/package/check.sh             # the committed tree (git HEAD)
#   bash tests/package/check.sh --worktree  # the working tree as it is
#
# Installs what it needs on Debian 12 when run as root.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
source_mode=head
if [ "${1:-}" = "--worktree" ] || [ ! -d "$root/.git" ]; then
  source_mode=worktree
fi

# R, the compilers and BLAS/LAPACK headers (r-base-dev), testthat, the R
# packages zor imports (future, future.apply, progressr), and the
# tools R CMD check --as-cran asks for (qpdf, HTML Tidy, and checkbashisms
# from devscripts for the configure and cleanup scripts).
packages="r-base-core r-base-dev r-cran-testthat r-cran-future r-cran-future.apply r-cran-progressr qpdf tidy devscripts"
missing=""
for pkg in $packages; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
    missing="$missing $pkg"
done
if [ -n "$missing" ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "check.sh: missing Debian packages:$missing (run as root to install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi

work="$(mktemp -d /tmp/zor-package-check.XXXXXX)"
# The scratch copy is removed on success and kept for inspection on failure.
trap 'if [ "${keep:-1}" = 0 ]; then rm -rf "$work"; else echo "check.sh: kept $work" >&2; fi' EXIT
mkdir "$work/zor"
if [ "$source_mode" = head ]; then
  git -C "$root" archive --format=tar HEAD | tar -x -C "$work/zor"
else
  tar -C "$root" --exclude='./build*' --exclude='./.git' --exclude='*.Rcheck' \
      --exclude='*.o' --exclude='*.so' -cf - . | tar -x -C "$work/zor"
fi

cd "$work"
# Offline: no CRAN incoming checks (they query the repositories), no clock or
# future-timestamp checks (they ask a time server), no URL checks.
export _R_CHECK_CRAN_INCOMING_=false
export _R_CHECK_CRAN_INCOMING_REMOTE_=false
export _R_CHECK_SYSTEM_CLOCK_=FALSE
export _R_CHECK_FUTURE_FILE_TIMESTAMPS_=FALSE
export _R_CHECK_CRAN_INCOMING_USE_ASPELL_=false
export MAKEFLAGS="-j${ZOR_CHECK_JOBS:-4}"
# The dependency check lists the packages of the configured repository; an
# empty local repository keeps it offline.
mkdir -p "$work/repo/src/contrib"
: > "$work/repo/src/contrib/PACKAGES"
echo "options(repos = c(CRAN = 'file://$work/repo'))" > "$work/Rprofile"
export R_PROFILE_USER="$work/Rprofile"

R CMD build --no-build-vignettes --no-manual zor
tarball="$(ls zor_*.tar.gz)"
status=0
# The check installs the library with R's -g: its debug information (about
# 4.9 of 5.7 MB) would trip the installed-size note; only that is stripped
# (code and symbol table unchanged, so the registration check still sees
# R_registerRoutines).
export _R_SHLIB_STRIP_=true
export R_STRIP_SHARED_LIB="strip --strip-debug"
R CMD check --as-cran --no-manual "$tarball" || status=$?
log="zor.Rcheck/00check.log"
if [ -f "zor.Rcheck/tests/testthat.Rout.fail" ]; then
  cat zor.Rcheck/tests/testthat.Rout.fail
fi
if [ "$status" -ne 0 ] || ! grep -q '^Status: OK' "$log"; then
  echo "check.sh: R CMD check did not pass cleanly:" >&2
  grep -E '^\* .*(ERROR|WARNING|NOTE)|^Status:' "$log" >&2 || true
  exit 1
fi
echo "check.sh: R CMD check --as-cran: Status: OK"
# The figures of docs/ and the README must be what the package just checked
# draws: docs/figures.R compares each one's display list with its record
# (draw them again with Rscript docs/figures.R).
Rscript --vanilla "$work/zor/docs/figures.R" --check "$work/zor.Rcheck"
# The library as R built it (R's flags, src/Makevars) must compute the golden
# table's bits, as the CMake build's does.
bash "$work/zor/tests/package/golden.sh" "$work/zor.Rcheck/zor/libs/zor.so"
echo "check.sh: the package's zor.so gives the golden table bit for bit"
keep=0
