#!/bin/sh
# Runs every tests/r/test_*.R inside R under valgrind's memcheck (R -d
# valgrind) and fails when valgrind reports an invalid read or write with a
# frame in the library (its sources or libzor.so; BLAS and LAPACK frames
# called from the library count as the library's). Errors that lie wholly in
# R itself are not ours and are ignored.
#
# Usage: tests/valgrind/run.sh [path/to/libzor.so]
#   Without an argument the library is built (RelWithDebInfo, no sanitizers)
#   through the CMake preset library, in build-library at the top of the
#   tree. Logs go next to the library.
#   VALGRIND_SCRIPTS="a.R b.R" runs those scripts instead.
#   VALGRIND_JOBS=n runs n scripts at a time (default 4).
#   VALGRIND_STRICT=1 also fails on uses of uninitialised values in the
#   library.
# Needs (Debian 12): valgrind r-base-core, and to build the library cmake,
# g++, libblas-dev, liblapack-dev. Installs nothing.
#
# R allocates vectors of up to 128 bytes from its own pages, so valgrind
# sees overruns of arrays that large only as accesses inside R's pages; the
# test scripts' data sets are larger than that.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
if [ $# -gt 0 ]; then
  lib=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
else
  (cd "$top" && cmake --preset library >/dev/null && cmake --build --preset library >/dev/null)
  lib="$top/build-library/libzor.so"
fi
logs=$(dirname "$lib")/valgrind
mkdir -p "$logs"

# check SCRIPT: runs one script under memcheck; writes its verdict to
# $logs/NAME.verdict (first line PASS or FAIL, then the offending reports).
check() {
  script=$1
  name=$(basename "$script" .R)
  log="$logs/$name.log"
  verdict="$logs/$name.verdict"
  if ! R -d "valgrind --tool=memcheck --fullpath-after= --num-callers=40 --log-file=$log" \
       --vanilla --slave -f "$script" --args "$lib" >"$logs/$name.out" 2>&1; then
    printf 'FAIL\n%s: the script failed under valgrind, see %s\n' "$name" "$logs/$name.out" >"$verdict"
    return
  fi
  # One valgrind error is a block of lines "==pid== ..." ended by "==pid== ".
  # Keep the blocks of the kinds we look for that have a frame in the library.
  kinds='Invalid read|Invalid write'
  [ "${VALGRIND_STRICT:-0}" = 1 ] && kinds="$kinds|uninitialised"
  found=$(awk -v kinds="$kinds" -v src="$top/src/" '
    /^==[0-9]+== [A-Z]/ { if (block != "" && hit && ours) print block; block = $0; hit = ($0 ~ kinds); ours = 0; next }
    /^==[0-9]+== *$/ { if (block != "" && hit && ours) print block "\n"; block = ""; hit = 0; ours = 0; next }
    { if (block != "") { block = block "\n" $0; if (index($0, src) || $0 ~ /libzor\.so/) ours = 1 } }
    END { if (block != "" && hit && ours) print block }' "$log")
  if [ -n "$found" ]; then
    { echo FAIL; echo "$name: invalid accesses in the library (log: $log)"; echo "$found" | head -n 80; } >"$verdict"
  else
    other=$(grep -c 'uninitialised' "$log" || true)
    printf 'PASS\n%s: clean (log: %s; %s uninitialised-value reports anywhere in the process)\n' \
      "$name" "$log" "$other" >"$verdict"
  fi
}

scripts=${VALGRIND_SCRIPTS:-$(ls "$top"/tests/r/test_*.R)}
jobs=${VALGRIND_JOBS:-4}
running=0
for script in $scripts; do
  check "$script" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait
    running=0
  fi
done
wait

status=0
for script in $scripts; do
  verdict="$logs/$(basename "$script" .R).verdict"
  tail -n +2 "$verdict"
  [ "$(head -n 1 "$verdict")" = PASS ] || status=1
done
[ $status -eq 0 ] && echo "valgrind: no invalid read or write in the library"
exit $status
