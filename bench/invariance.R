# Unit and row-order invariance of zor() measured on faithful and
# iris: for each change of units s, how many standardised values land on
# another point of the agglomeration's grid than at s = 1 (a "grid flip"),
# whether the starting tree changes, and how far the BIC table is from the
# exact shift -2 n p log s; then the same for row permutations.
#
#   Rscript bench/invariance.R [number of random scales, default 60]
library(zor)
count <- as.integer(commandArgs(trailingOnly = TRUE)[1])
if (is.na(count)) count <- 60L
set.seed(2026)
scales <- c(10^(-9:9), 1 / 3, 3, pi, 10^runif(count, -9, 9))
sets <- list(faithful = as.matrix(faithful), iris = as.matrix(iris[, 1:4]))
frame <- getFromNamespace("invariant_frame", "zor")
for (name in names(sets)) {
  x <- sets[[name]]
  n <- nrow(x); p <- ncol(x)
  ref <- suppressWarnings(zor(x, verbose = FALSE))
  start <- frame(x)$start
  tree <- hc(start, ref$hc_model)$merge
  flips <- trees <- same <- 0L
  worst <- 0
  for (s in scales) {
    st <- frame(x * s)$start
    flips <- flips + sum(st != start)
    trees <- trees + !identical(hc(st, ref$hc_model)$merge, tree)
    fit <- suppressWarnings(zor(x * s, verbose = FALSE))
    same <- same + (identical(c(fit$model, fit$components), c(ref$model, ref$components)) &&
                      identical(unname(fit$classification), unname(ref$classification)) &&
                      identical(is.na(fit$bic), is.na(ref$bic)))
    worst <- max(worst, abs(fit$bic + 2 * n * p * log(s) - ref$bic) / abs(ref$bic), na.rm = TRUE)
  }
  cat(sprintf("%s (%d x %d, best %s/%d): %d scales in 1e-9..1e9; grid flips %d of %d values; trees changed %d; same model, G, classification and NA cells %d; largest relative BIC deviation from the shift %.2g\n",
              name, n, p, ref$model, ref$components, length(scales), flips,
              length(scales) * n * p, trees, same, worst))
  identical_runs <- 0L
  for (k in 1:20) {
    o <- sample(n)
    fit <- suppressWarnings(zor(x[o, ], verbose = FALSE))
    identical_runs <- identical_runs + (identical(fit$bic, ref$bic) &&
                                          identical(fit$parameters, ref$parameters) &&
                                          identical(unname(fit$z), unname(ref$z[o, ])))
  }
  cat(sprintf("%s: 20 row permutations, %d with identical BIC tables, parameters and z\n", name,
              identical_runs))
}
