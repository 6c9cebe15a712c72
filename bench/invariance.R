# Unit and row-order invariance of zor(), and what one outlier does, on
# faithful, iris and five more of R's data sets:
#   1. one change of units s for every variable: how many standardised values
#      land on another point of the agglomeration's grid than at s = 1 (a
#      "grid flip"), whether the starting tree changes, whether model, G,
#      classification and the cells without a fit stay, and how far the BIC
#      table is from the exact shift -2 n p log s (the largest relative
#      deviation, and the largest move of one cell in BIC units);
#   2. a change of units of one variable j by s: the same for the cells of
#      the models fitted on per-column scales (eee, vvv and the diagonal
#      ones), whose exact shift is -2 n log s; the other models may change;
#   3. one gross outlier (row 1 moved by 1e9 standard deviations in every
#      variable): how many cells with G > 1 have a fit, the chosen model, and
#      how well the other rows' classification agrees with the one without
#      the outlier (adjusted Rand index);
#   4. row permutations: identical BIC tables, parameters and probabilities.
#
#   Rscript bench/invariance.R [random scales, default 60] [library path]
args <- commandArgs(trailingOnly = TRUE)
count <- as.integer(args[1])
if (is.na(count)) count <- 60L
if (length(args) > 1L) library(zor, lib.loc = args[2]) else library(zor)
set.seed(2026)
scales <- c(10^(-9:9), 1 / 3, 3, pi, 10^runif(count, -9, 9))
sets <- list(faithful = as.matrix(faithful), iris = as.matrix(iris[, 1:4]),
             state.x77 = state.x77, USArrests = as.matrix(USArrests),
             swiss = as.matrix(swiss), trees = as.matrix(trees), quakes = as.matrix(quakes))
column_scaled <- c("eee", "vvv", "eei", "vei", "evi", "vvi")
frame <- getFromNamespace("invariant_frame", "zor")
cluster <- function(x) suppressWarnings(zor(x, verbose = FALSE))
same_choice <- function(fit, ref) {
  identical(c(fit$model, fit$components), c(ref$model, ref$components)) &&
    identical(unname(fit$classification), unname(ref$classification))
}
# adjusted Rand index of two labellings, from their contingency table
adjusted_rand <- function(a, b) {
  tab <- table(a, b)
  pairs <- function(v) sum(v * (v - 1) / 2)
  index <- pairs(tab)
  expected <- pairs(rowSums(tab)) * pairs(colSums(tab)) / pairs(length(a))
  top <- (pairs(rowSums(tab)) + pairs(colSums(tab))) / 2
  if (top == expected) return(1)
  (index - expected) / (top - expected)
}

for (name in names(sets)) {
  x <- sets[[name]]
  n <- nrow(x); p <- ncol(x)
  ref <- cluster(x)
  start <- frame(x)$start
  tree <- hc(start, ref$hc_model)$merge
  flips <- trees <- same <- 0L
  worst <- moved <- 0
  where <- ""
  for (s in scales) {
    st <- frame(x * s)$start
    flips <- flips + sum(st != start)
    trees <- trees + !identical(hc(st, ref$hc_model)$merge, tree)
    fit <- cluster(x * s)
    same <- same + (same_choice(fit, ref) && identical(is.na(fit$bic), is.na(ref$bic)))
    dev <- abs(fit$bic + 2 * n * p * log(s) - ref$bic)
    worst <- max(worst, dev / abs(ref$bic), na.rm = TRUE)
    if (max(dev, na.rm = TRUE) > moved) {
      moved <- max(dev, na.rm = TRUE)
      cell <- arrayInd(which.max(dev), dim(dev))
      where <- sprintf("%s G = %s at s = %.3g", colnames(dev)[cell[2]], rownames(dev)[cell[1]], s)
    }
  }
  cat(sprintf("%s (%d x %d, best %s/%d): %d scales in 1e-9..1e9; grid flips %d of %d values; trees changed %d; same model, G, classification and NA cells %d; largest relative BIC deviation from the shift %.2g; largest move of one cell %.3g (%s)\n",
              name, n, p, ref$model, ref$components, length(scales), flips,
              length(scales) * n * p, trees, same, worst, moved, where))

  # 2. one variable in other units
  cols <- intersect(column_scaled, colnames(ref$bic))
  same_one <- na_same <- 0L
  worst_one <- 0
  changes <- 30L
  for (k in seq_len(changes)) {
    j <- sample.int(p, 1L)
    s <- 10^runif(1, -9, 9)
    xj <- x
    xj[, j] <- xj[, j] * s
    fit <- cluster(xj)
    same_one <- same_one + same_choice(fit, ref)
    na_same <- na_same + identical(is.na(fit$bic[, cols]), is.na(ref$bic[, cols]))
    dev <- abs(fit$bic[, cols] + 2 * n * log(s) - ref$bic[, cols]) / abs(ref$bic[, cols])
    worst_one <- max(worst_one, dev, na.rm = TRUE)
  }
  cat(sprintf("%s: %d changes of units of one variable (1e-9..1e9): same model, G and classification %d; same cells without a fit among eee, vvv and the diagonal models %d; their largest relative BIC deviation from the shift %.2g\n",
              name, changes, same_one, na_same, worst_one))

  # 3. one gross outlier
  xo <- x
  xo[1, ] <- colMeans(x) + 1e9 * apply(x, 2, stats::sd)
  out <- cluster(xo)
  fitted <- sum(!is.na(out$bic[-1, ]))
  agree <- if (is.na(out$model)) NA else adjusted_rand(out$classification[-1], ref$classification[-1])
  alone <- !is.na(out$model) && sum(out$classification == out$classification[1]) == 1L
  cat(sprintf("%s with one outlier: %d of %d cells with G > 1 fitted; best %s/%s (the outlier %s); adjusted Rand index of the other rows against the fit without it %.3f\n",
              name, fitted, length(out$bic[-1, ]), out$model, out$components,
              if (alone) "alone in its component" else "in a component with other rows", agree))

  # 4. row permutations
  identical_runs <- 0L
  for (k in 1:10) {
    o <- sample(n)
    fit <- cluster(x[o, ])
    identical_runs <- identical_runs + (identical(fit$bic, ref$bic) &&
                                          identical(fit$parameters, ref$parameters) &&
                                          identical(unname(fit$z), unname(ref$z[o, ])))
  }
  cat(sprintf("%s: 10 row permutations, %d with identical BIC tables, parameters and z\n", name,
              identical_runs))
}
