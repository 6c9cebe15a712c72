#!/bin/sh
# Builds the reentrancy check (reentrancy.cpp) with the library under
# ThreadSanitizer through CMake (preset tsan) and runs it: several threads
# call the routines that touch no shared record at once, on disjoint arrays,
# and every result must equal the single-threaded one bit for bit; any data
# race ThreadSanitizer sees fails the run. (That no library object defines
# writable data besides the two records is the no_writable_state test of
# the default build.)
#
# Usage: tests/concurrency/run.sh   (build directory build-tsan)
# Needs (Debian 12): cmake clang-14 libclang-rt-14-dev libblas-dev liblapack-dev
# (tests/setup.sh installs them). Installs nothing.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "${TSAN_BUILD_JOBS:-4}" >build-tsan/build.log 2>&1 ||
  { tail -n 40 build-tsan/build.log; exit 1; }
ctest --preset tsan
