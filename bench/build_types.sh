#!/usr/bin/env bash
# Times the mixture routines as built under several CMake build types, in one
# run: each type gets its own build directory (build-types/<type>), and the
# benchmark programs of all types run in turns, round after round, so that
# the machine's load falls on every type alike. Prints, per routine, the
# median time of each type and the median over rounds of its ratio to the
# first type's time in the same round.
#
#   bash bench/build_types.sh [--types RelWithDebInfo,Release,Release@-DZOR_KEEP_O3=ON]
#                             [--rounds 5] [--filter REGEX] [--min-time S]
#
# A type may carry CMake arguments of its own after an @, separated by
# spaces: Release@-DZOR_KEEP_O3=ON is -O3 as CMake's Release sets it, which
# the build otherwise replaces by -O2; Release@-DCMAKE_CXX_FLAGS=-fno-foo
# tries a flag. The default filter is every benchmark at n = 1e5, p = 10,
# G = 5 (ZOR_BENCH_GRID=full selects the whole grid first). Raw CSV lines go
# to build-types/timings.csv.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
types=RelWithDebInfo,Release,Release@-DZOR_KEEP_O3=ON
rounds=5
filter='/n:100000/p:10/G:5'
min_time=0.3
while (($#)); do
  case $1 in
    --types) types=$2; shift ;;
    --rounds) rounds=$2; shift ;;
    --filter) filter=$2; shift ;;
    --min-time) min_time=$2; shift ;;
    *) echo "build_types.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
out="$root/build-types"
mkdir -p "$out"
IFS=, read -r -a type_list <<<"$types"
dir_of() { printf '%s' "$1" | tr -c 'A-Za-z0-9_.=-' '_'; }
for t in "${type_list[@]}"; do
  d=$(dir_of "$t")
  extra=""
  [[ $t == *@* ]] && extra=${t#*@}
  # shellcheck disable=SC2086
  cmake -S "$root" -B "$out/$d" -DCMAKE_BUILD_TYPE="${t%%@*}" -DZOR_TESTS=OFF -DZOR_BENCH=ON \
        $extra >"$out/$d.configure.log" 2>&1 ||
    { cat "$out/$d.configure.log"; exit 1; }
  cmake --build "$out/$d" -j4 --target bench_mixture >"$out/$d.build.log" 2>&1 ||
    { cat "$out/$d.build.log"; exit 1; }
done

csv="$out/timings.csv"
: >"$csv"
echo "start: $(date -u '+%F %T') UTC, $(uptime)"
for ((r = 1; r <= rounds; r++)); do
  for t in "${type_list[@]}"; do
    "$out/$(dir_of "$t")/bench/bench_mixture" --benchmark_filter="$filter" --benchmark_min_time="$min_time" \
      --benchmark_format=csv 2>/dev/null |
      awk -F, -v t="$t" -v r="$r" '$1 ~ /^"/ && $1 !~ /^"name"/ {gsub(/"/, "", $1); print t "," r "," $1 "," $3}' >>"$csv"
  done
done
echo "end:   $(date -u '+%F %T') UTC, $(uptime)"

# Median per routine and type (milliseconds), and its ratio to the first type.
Rscript --vanilla - "$csv" "$types" <<'EOF'
args <- commandArgs(trailingOnly = TRUE)
d <- read.csv(args[1], header = FALSE, col.names = c("type", "round", "name", "ms"))
types <- strsplit(args[2], ",")[[1]]
d$name <- sub("/real_time$", "", d$name)
med <- tapply(d$ms, list(d$name, d$type), median)[, types, drop = FALSE]
# The ratio of each round's time to the first type's in the same round, so
# that a change of load between rounds cancels; its median is printed.
first <- d[d$type == types[1], c("round", "name", "ms")]
names(first)[3] <- "ms1"
d <- merge(d, first, by = c("round", "name"))
ratio <- tapply(d$ms / d$ms1, list(d$name, d$type), median)[, types, drop = FALSE]
rounds <- max(d$round)
cat(sprintf("medians of %d rounds: ms (median of the ratios to %s in the same round)\n",
            rounds, types[1]))
width <- max(nchar(rownames(med)))
cat(formatC("routine", width = -width), sprintf("%26s", types), "\n")
for (r in rownames(med)) {
  cells <- sprintf("%10.2f (%5.2f)", med[r, ], ratio[r, ])
  cat(formatC(r, width = -width), sprintf("%26s", cells), "\n")
}
EOF
