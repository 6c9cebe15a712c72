# How the time of each routine grows with n, p and G, from a Google Benchmark
# CSV file (--benchmark_out=FILE --benchmark_out_format=csv): the slope k of
# log time on log n (or p, G) along one sweep, time ~ n^k, with the others
# held at p = 5, G = 5 (n sweep) and n = 1e5 (mixture) or n = 1000
# (agglomeration) for the p and G sweeps.
#
#   Rscript bench/growth.R FILE.csv
file <- commandArgs(trailingOnly = TRUE)[1]
lines <- readLines(file)
d <- read.csv(text = lines[grep("^name,", lines):length(lines)])
parts <- strsplit(d$name, "/")
field <- function(key) {
  as.numeric(sapply(parts, function(p) {
    v <- grep(paste0("^", key, ":"), p, value = TRUE)
    if (length(v)) sub(".*:", "", v) else NA
  }))
}
d$routine <- sapply(parts, `[`, 1)
d$n <- field("n"); d$p <- field("p"); d$G <- field("G")
d$seconds <- d$real_time * c(ns = 1e-9, us = 1e-6, ms = 1e-3, s = 1)[d$time_unit]

slope <- function(s, x) {
  s <- s[s$seconds > 0, ]
  if (length(unique(s[[x]])) >= 2) round(unname(coef(lm(log(seconds) ~ log(s[[x]]), s))[2]), 2)
  else NA
}
seconds_at <- function(s, n) if (any(s$n == n)) signif(s$seconds[s$n == n][1], 3) else NA
mixture <- any(!is.na(d$G))
middle <- if (mixture) 1e5 else 1000
rows <- lapply(split(d, d$routine), function(s) {
  sweep_n <- s[s$p == 5 & (is.na(s$G) | s$G == 5), ]
  sweep_p <- s[s$n == middle & (is.na(s$G) | s$G == 5), ]
  sweep_G <- s[s$n == middle & s$p == 5, ]
  data.frame(routine = s$routine[1],
             seconds_at_middle = seconds_at(sweep_n, middle),
             k_n = slope(sweep_n, "n"), k_p = slope(sweep_p, "p"),
             k_G = if (mixture) slope(sweep_G, "G") else NA)
})
out <- do.call(rbind, rows)
names(out)[2] <- sprintf("seconds (n = %g, p = 5%s)", middle, if (mixture) ", G = 5" else "")
if (!mixture) out$k_G <- NULL
print(out[order(out$routine), ], row.names = FALSE)
