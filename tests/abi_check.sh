#!/usr/bin/env bash
# The shared object exports exactly the routines declared in zor.h and the
# two records, nothing else, and leaves d1mach_ and intpr_ to the host.
set -euo pipefail
lib=$1
header=$2
declared=$(grep -oE '\b[a-z0-9]+_\(' "$header" | tr -d '(' | sort -u)
exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -vxE 'zormch_|vvvzor_' | sort -u)
records=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[BDC]$/ {print $3}' | sort -u | tr '\n' ' ')
status=0
if [ "$declared" != "$exported" ]; then
  echo "exported routines differ from zor.h:"
  diff <(echo "$declared") <(echo "$exported") || true
  status=1
fi
if [ "$records" != "vvvzor_ zormch_ " ]; then
  echo "data symbols are '$records', expected the two records vvvzor_ and zormch_"
  status=1
fi
for host in d1mach_ intpr_; do
  if ! nm -D --undefined-only "$lib" | awk '{print $2}' | grep -qx "$host"; then
    echo "$host is not left to the host"
    status=1
  fi
done
if nm -D --defined-only "$lib" | awk '{print $3}' | grep -qxE 'd1mach_|intpr_|xerbla_'; then
  echo "the library defines a host routine itself"
  status=1
fi
[ $status -eq 0 ] && echo "ABI: $(echo "$declared" | wc -l) routines and 2 records exported, host routines left undefined"
exit $status
