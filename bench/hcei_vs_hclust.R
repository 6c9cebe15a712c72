# Times hcei_ (Ward's agglomeration from singletons, every stage) against R's
# stats::hclust(method = "ward.D") on squared Euclidean distances, in the same
# run on the same data, and prints the ratio hcei_ / hclust.
#   Rscript --vanilla bench/hcei_vs_hclust.R [path/to/libzor.so]
# hclust's time includes dist(); hcei_ forms its own table from the data.
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args)) args[1] else Sys.glob("build*/libzor.so")[1]
dyn.load(lib)

hcei <- function(x) {
  n <- nrow(x); p <- ncol(x); ns <- n - 1L
  nd <- max(n * (n - 1) / 2, 3 * ns)
  .Fortran("hcei", x = as.double(x), n = n, p = p, ic = seq_len(n), ng = n, ns = ns,
           v = double(p), nd = as.integer(nd), d = double(nd))
}
best_of <- function(k, f) min(replicate(k, system.time(f())[["elapsed"]]))

set.seed(1)
cat(sprintf("%6s %10s %10s %8s\n", "n", "hcei_ s", "hclust s", "ratio"))
for (n in c(500L, 1000L, 2000L)) {
  x <- matrix(rnorm(n * 4), n, 4) + rep(rnorm(4 * 5, sd = 3), each = n / 5)
  reps <- if (n <= 1000L) 5L else 3L
  t_zor <- best_of(reps, function() hcei(x))
  t_r <- best_of(reps, function() hclust(dist(x)^2, method = "ward.D"))
  cat(sprintf("%6d %10.4f %10.4f %8.2f\n", n, t_zor, t_r, t_zor / t_r))
}
