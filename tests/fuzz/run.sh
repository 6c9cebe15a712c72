#!/bin/sh
# Builds every fuzz target (tests/fuzz/*_fuzz.cpp) through CMake (preset
# fuzz: clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer),
# replays the seed corpus, then fuzzes each target for FUZZ_SECONDS
# (default 30). Fails on any finding: a crash, an access outside an array
# (including those made by BLAS/LAPACK on the library's behalf, see
# guard.cpp), undefined behaviour, an illegal BLAS/LAPACK argument, a leak or
# a call that runs longer than FUZZ_TIMEOUT seconds.
#
# Every input is run twice, the work arrays holding different garbage each
# time, and the results must agree bit for bit (fuzz.h, twice()).
#
# Usage: tests/fuzz/run.sh [target ...]
#   Targets default to every tests/fuzz/*_fuzz.cpp. FUZZ_SECONDS (30) is the
#   time per target, FUZZ_TIMEOUT (20) the longest a single input may run.
#   The build is build-fuzz at the top of the tree; a finding leaves its
#   input in build-fuzz/artifacts/; replay it with build-fuzz/tests/fuzz/<target>
#   <file>. Seeds: tests/fuzz/corpus/<target>/, written by seeds.py.
# Needs (Debian 12): cmake clang-14 libclang-rt-14-dev libblas-dev
# liblapack-dev (tests/setup.sh installs them). Installs nothing.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
seconds=${FUZZ_SECONDS:-30}
timeout=${FUZZ_TIMEOUT:-20}
build="$top/build-fuzz"

cd "$top"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${FUZZ_BUILD_JOBS:-4}" >"$build/build.log" 2>&1 ||
  { tail -n 40 "$build/build.log"; exit 1; }
mkdir -p "$build/work" "$build/artifacts"

if [ $# -gt 0 ]; then
  targets="$*"
else
  targets=$(cd "$here" && ls *_fuzz.cpp | sed 's/\.cpp$//')
fi

status=0
for t in $targets; do
  program="$build/tests/fuzz/$t"
  [ -x "$program" ] || { echo "FAIL: $t was not built"; status=1; continue; }
  seeds="$here/corpus/$t"
  [ -d "$seeds" ] || seeds="$build/no-seeds"  # a target without a seed corpus
  work="$build/work/$t"
  mkdir -p "$work" "$seeds"
  common="-timeout=$timeout -rss_limit_mb=2048 -artifact_prefix=$build/artifacts/$t- -print_final_stats=0"
  echo "== $t: replay seeds"
  if ! "$program" $common -runs=0 "$seeds" >"$build/$t.replay.log" 2>&1; then
    echo "FAIL: $t on its seed corpus (see $build/$t.replay.log)"
    tail -n 40 "$build/$t.replay.log"
    status=1
    continue
  fi
  echo "== $t: fuzz for ${seconds}s"
  if ! "$program" $common -max_total_time="$seconds" "$work" "$seeds" \
      >"$build/$t.fuzz.log" 2>&1; then
    echo "FAIL: $t (see $build/$t.fuzz.log; reproducer in $build/artifacts/)"
    tail -n 60 "$build/$t.fuzz.log"
    status=1
    continue
  fi
  grep -h '^#[0-9]*[[:space:]]*DONE' "$build/$t.fuzz.log" | tail -n 1 || true
done
[ $status -eq 0 ] && echo "fuzz: all targets clean"
exit $status
