#!/bin/sh
# Checks that no library source defines writable data besides the two
# records, then builds the library sources (src/sources.mk), the host
# stand-ins and reentrancy.cpp with ThreadSanitizer and runs the check:
# several threads call the routines that touch no shared record at once, on
# disjoint arrays, and every result must equal the single-threaded one bit
# for bit; any data race ThreadSanitizer sees fails the run.
#
# Usage: tests/concurrency/run.sh [build-dir]   (default: build-concurrency)
# Needs (Debian 12): clang-14 libclang-rt-14-dev libblas-dev liblapack-dev.
# Installs nothing.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=${1:-$top/build-concurrency}
cxx=${CXX_TSAN:-$(command -v clang++ || command -v clang++-14 || echo clang++)}
mkdir -p "$build"
sources=$(sed -n 's/^[[:space:]]*\([a-z]*\/[A-Za-z0-9_]*\.cpp\).*/\1/p' "$top/src/sources.mk" |
          sed "s|^|$top/src/|")
# Reentrancy rests on the library keeping no state of its own: besides the
# two exported records, no object file may define writable data (a static
# or global variable, a function-local static).
mkdir -p "$build/plain"
state=""
for s in $sources; do
  o="$build/plain/$(basename "$(dirname "$s")")_$(basename "$s" .cpp).o"
  $cxx -std=c++17 -O2 -I"$top/include" -I"$top/src" -c "$s" -o "$o"
  found=$(nm -C "$o" | awk '$2 ~ /^[bBdDgGsS]$/ && $3 != "zormch_" && $3 != "vvvzor_" { print $3 }')
  [ -n "$found" ] && state="$state $(basename "$s"): $found;"
done
if [ -n "$state" ]; then
  echo "FAIL: writable data in the library:$state"
  exit 1
fi

$cxx -std=c++17 -O1 -g -Wall -Wextra -fsanitize=thread -I"$top/include" -I"$top/src" \
  $sources "$top/src/host/host.cpp" "$here/reentrancy.cpp" -llapack -lblas -lpthread \
  -o "$build/reentrancy"
TSAN_OPTIONS="halt_on_error=1 exitcode=66 ${TSAN_OPTIONS:-}" "$build/reentrancy"
