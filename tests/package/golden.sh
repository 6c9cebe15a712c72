#!/usr/bin/env bash
# The golden table against the library as R builds it: the package's own
# shared object (zor.so, compiled by R CMD INSTALL with R's flags through
# src/Makevars) in place of the CMake build's libzor.so. The table program
# (tests/golden/golden.cpp) is linked to that zor.so and to the host
# stand-ins of src/host (which come before R's own d1mach_, intpr_ and
# xerbla_); the table is then checked with the reference BLAS and LAPACK
# preloaded, once per kind of garbage in the work arrays. Fails on any result
# whose bits differ. The program is compiled at -O0, in a third of the time
# -O2 takes: the inputs it makes are the same bits at every level (contraction
# off, as in the CMake build, whose Debug build passes the table too).
#
#   bash tests/package/golden.sh path/to/zor/libs/zor.so
#
# The reference libblas.so.3 and liblapack.so.3 are looked for in the blas/
# and lapack/ folders of the compiler's library directories, as the CMake
# build does; ZOR_REFERENCE_BLAS and ZOR_REFERENCE_LAPACK override them.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "usage: $0 path/to/zor.so (the package's shared object)" >&2
  exit 2
fi
so="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
cxx="${CXX:-c++}"

reference() {  # reference <blas|lapack>: the Debian reference build's path
  local dir
  for dir in $("$cxx" -print-search-dirs | sed -n 's/^libraries: =//p' | tr ':' ' '); do
    if [ -e "$dir/$1/lib$1.so.3" ]; then
      realpath "$dir/$1/lib$1.so.3"
      return 0
    fi
  done
  return 1
}
blas="${ZOR_REFERENCE_BLAS:-$(reference blas || true)}"
lapack="${ZOR_REFERENCE_LAPACK:-$(reference lapack || true)}"
if [ -z "$blas" ] || [ -z "$lapack" ]; then
  echo "golden.sh: the reference libblas.so.3 and liblapack.so.3 (Debian libblas3, liblapack3)" \
       "were not found: set ZOR_REFERENCE_BLAS and ZOR_REFERENCE_LAPACK" >&2
  exit 1
fi

work="$(mktemp -d /tmp/zor-package-golden.XXXXXX)"
trap 'rm -rf "$work"' EXIT
"$cxx" -std=c++17 -O2 -fPIC -shared -fvisibility=hidden -Wall -Wextra -ffp-contract=off \
  "$root/src/host/host.cpp" -o "$work/libzorhost.so"
"$cxx" -std=c++17 -O0 -DNDEBUG -Wall -Wextra -ffp-contract=off \
  -I"$root/tests" -I"$root/include" "$root/tests/golden/golden.cpp" -o "$work/golden" \
  "$so" -L"$work" -lzorhost -Wl,-rpath,"$work" -llapack -lblas -ldl

# The program must have bound the library's routines to this zor.so.
loaded="$(LD_PRELOAD="$blas $lapack" LD_TRACE_LOADED_OBJECTS=1 "$work/golden")"
if ! grep -qF "$so" <<<"$loaded"; then
  echo "golden.sh: the table program did not load $so" >&2
  exit 1
fi
echo "golden.sh: table program linked to $so; reference BLAS $blas, LAPACK $lapack"
# The table program's own output (the routines' intpr_ messages) goes to a
# log; what the check says about the table is shown.
status=0
for garbage in random zero nan huge; do
  if LD_PRELOAD="$blas $lapack" "$work/golden" --check "$root/tests/golden/table.txt" "$garbage" \
       >"$work/$garbage.log" 2>&1; then
    echo "golden.sh: work arrays $garbage: $(grep 'results compared' "$work/$garbage.log")"
  else
    status=1
    echo "golden.sh: work arrays $garbage: FAILED:" \
         "$(grep -E 'results compared|LD_PRELOAD|preloaded' "$work/$garbage.log" || echo no result)"
    grep -E '^(DIFFERS|new |result gone|case gone)' "$work/$garbage.log" | head -20 || true
  fi
done
exit "$status"
