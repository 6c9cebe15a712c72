#!/bin/sh
# Fails when an object file of the library defines writable data (a static
# or global variable, a function-local static) other than the two records.
# Usage: writable_data.sh "a.o;b.o;..."   (CMake's list of libzor's objects)
set -eu
found=""
IFS=';'
for o in $1; do
  names=$(nm -C "$o" | awk '$2 ~ /^[bBdDgGsS]$/ && $3 != "zormch_" && $3 != "vvvzor_" { print $3 }')
  [ -n "$names" ] && found="$found $(basename "$o"): $names;"
done
if [ -n "$found" ]; then
  echo "FAIL: writable data in the library:$found"
  exit 1
fi
echo "no writable data besides zormch_ and vvvzor_"
