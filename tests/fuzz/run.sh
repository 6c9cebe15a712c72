#!/bin/sh
# Builds every fuzz target (tests/fuzz/*_fuzz.cpp) with libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer, replays the seed corpus,
# then fuzzes each target for FUZZ_SECONDS
# (default 30). Fails on any finding: a crash, an access outside an array
# (including those made by BLAS/LAPACK on the library's behalf, see
# guard.cpp), undefined behaviour, an illegal BLAS/LAPACK argument, a leak or
# a call that runs longer than FUZZ_TIMEOUT seconds.
#
# Every input is run twice, the work arrays holding different garbage each
# time, and the results must agree bit for bit (fuzz.h, twice()).
#
# Usage: tests/fuzz/run.sh [build-dir] [target ...]
#   build-dir defaults to build-fuzz at the top of the tree; targets default
#   to every tests/fuzz/*_fuzz.cpp. FUZZ_SECONDS (30) is the time per
#   target, FUZZ_TIMEOUT (20) the longest a single input may run.
#   A finding leaves its input in build-dir/artifacts/; replay it with
#   build-dir/<target> <file>. Seeds: tests/fuzz/corpus/<target>/, written
#   by seeds.py.
# Needs (Debian 12): clang-14 libclang-rt-14-dev libblas-dev liblapack-dev
# binutils. Installs nothing.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=${1:-$top/build-fuzz}
[ $# -gt 0 ] && shift
seconds=${FUZZ_SECONDS:-30}
timeout=${FUZZ_TIMEOUT:-20}
cxx=${CXX_FUZZ:-$(command -v clang++ || command -v clang++-14 || echo clang++)}
jobs=${FUZZ_BUILD_JOBS:-8}

mkdir -p "$build/obj" "$build/work" "$build/artifacts"
san="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
flags="-std=c++17 -O1 -g -Wall -Wextra $san -I$top/include -I$top/src"

# The library sources, exactly as src/sources.mk lists them.
sources=$(sed -n 's/^[[:space:]]*\([a-z]*\/[A-Za-z0-9_]*\.cpp\).*/\1/p' "$top/src/sources.mk")
objects=""
pids=""
for s in $sources; do
  o="$build/obj/$(echo "$s" | tr / _ | sed 's/\.cpp$/.o/')"
  objects="$objects $o"
  if [ ! -f "$o" ] || [ "$top/src/$s" -nt "$o" ] || [ -n "$(find "$top/src" -name '*.h' -newer "$o")" ] \
     || [ -n "$(find "$top/include" -name '*.h' -newer "$o")" ]; then
    $cxx $flags -fsanitize=fuzzer-no-link -c "$top/src/$s" -o "$o" &
    pids="$pids $!"
    if [ "$(echo $pids | wc -w)" -ge "$jobs" ]; then
      for p in $pids; do wait "$p"; done
      pids=""
    fi
  fi
done
for p in $pids; do wait "$p"; done

# The host stand-ins, without their returning xerbla_: guard.cpp's traps.
$cxx $flags -c "$top/src/host/host.cpp" -o "$build/obj/host_full.o"
objcopy --redefine-sym xerbla_=zor_host_xerbla_unused "$build/obj/host_full.o" "$build/obj/host.o"
$cxx $flags -c "$here/guard.cpp" -o "$build/obj/guard.o"

if [ $# -gt 0 ]; then
  targets="$*"
else
  targets=$(cd "$here" && ls *_fuzz.cpp | sed 's/\.cpp$//')
fi

status=0
for t in $targets; do
  echo "== $t: build"
  $cxx $flags -fsanitize=fuzzer -I"$here" "$here/$t.cpp" $objects "$build/obj/host.o" \
    "$build/obj/guard.o" -llapack -lblas -ldl -o "$build/$t"
  seeds="$here/corpus/$t"
  [ -d "$seeds" ] || seeds="$build/no-seeds"  # a target without a seed corpus
  work="$build/work/$t"
  mkdir -p "$work" "$seeds"
  common="-timeout=$timeout -rss_limit_mb=2048 -artifact_prefix=$build/artifacts/$t- -print_final_stats=0"
  echo "== $t: replay seeds"
  if ! "$build/$t" $common -runs=0 "$seeds" >"$build/$t.replay.log" 2>&1; then
    echo "FAIL: $t on its seed corpus (see $build/$t.replay.log)"
    tail -n 40 "$build/$t.replay.log"
    status=1
    continue
  fi
  echo "== $t: fuzz for ${seconds}s"
  if ! "$build/$t" $common -max_total_time="$seconds" "$work" "$seeds" \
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
