#!/usr/bin/env bash
# The real-data comparison of the README: zor() with and without the prior
# beside scikit-learn's GaussianMixture, each data set one process (at most
# JOBS at once). Usage: bash bench/realdata/run.sh LIB OUTDIR [names...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
lib=$1; out=$2; shift 2
mkdir -p "$out"
/usr/bin/python3 "$root/bench/realdata/data.py" "$out"
names=${*:-"iris swiss USArrests mtcars attitude quakes wine sparse digits"}
uptime | tee "$out/uptime.txt"
run_one() {
  local name=$1 csv="" labelled=0
  case $name in
    digits|wine|sparse) csv="$out/$name.csv"; labelled=1 ;;
  esac
  if [ -n "$csv" ]; then
    OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 /usr/bin/python3 "$root/bench/realdata/peer.py" "$csv" 1 > "$out/$name.peer" 2>&1
    OPENBLAS_NUM_THREADS=1 Rscript --vanilla "$root/bench/realdata/zor_fits.R" "$lib" "$name" "$csv" 1 > "$out/$name.zor" 2>&1
  else
    Rscript --vanilla -e "d <- get('$name', asNamespace('datasets')); x <- as.matrix(d[, vapply(d, is.numeric, TRUE)]); write.table(cbind(x, if ('$name' == 'iris') as.integer(d\$Species) else 0), '$out/$name.csv', sep = ',', row.names = FALSE, col.names = FALSE)"
    local lab=0; [ "$name" = iris ] && lab=1
    if [ $lab = 1 ]; then
      OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 /usr/bin/python3 "$root/bench/realdata/peer.py" "$out/$name.csv" 1 > "$out/$name.peer" 2>&1
    else
      cut -d, -f1-$(($(head -1 "$out/$name.csv" | tr ',' '\n' | wc -l) - 1)) "$out/$name.csv" > "$out/$name.x.csv"
      OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 /usr/bin/python3 "$root/bench/realdata/peer.py" "$out/$name.x.csv" 0 > "$out/$name.peer" 2>&1
    fi
    OPENBLAS_NUM_THREADS=1 Rscript --vanilla "$root/bench/realdata/zor_fits.R" "$lib" "$name" > "$out/$name.zor" 2>&1
  fi
}
export -f run_one; export root lib out
printf '%s\n' $names | xargs -P "${JOBS:-3}" -I{} bash -c 'run_one {}'
grep -h RESULT "$out"/*.peer "$out"/*.zor
