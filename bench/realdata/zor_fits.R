# zor() on one data set with and without the prior: fitted, collapsed and
# broken cells (each named), the chosen model, its BIC, adjusted Rand against
# the labels where known, time. Usage: Rscript zor_fits.R LIB NAME [csv labelled]
args <- commandArgs(TRUE)
library(zor, lib.loc = args[1])
name <- args[2]
if (length(args) >= 3) {
  a <- as.matrix(read.csv(args[3], header = FALSE))
  labelled <- args[4] == "1"
  x <- if (labelled) a[, -ncol(a)] else a
  y <- if (labelled) a[, ncol(a)] else NULL
} else {
  d <- get(name, asNamespace("datasets"))
  y <- if (name == "iris") d$Species else NULL
  x <- as.matrix(d[, vapply(d, is.numeric, TRUE)])
}
adjusted_rand <- function(a, b) {
  t <- table(a, b)
  pairs <- function(v) sum(v * (v - 1) / 2)
  index <- pairs(t); ea <- pairs(rowSums(t)); eb <- pairs(colSums(t)); all <- pairs(sum(t))
  expected <- ea * eb / all
  (index - expected) / ((ea + eb) / 2 - expected)
}
for (with_prior in c(FALSE, TRUE)) {
  t0 <- proc.time()[["elapsed"]]
  fit <- suppressWarnings(zor(x, prior = if (with_prior) prior_control(), verbose = FALSE))
  elapsed <- proc.time()[["elapsed"]] - t0
  cells <- length(fit$bic)
  fitted <- sum(is.finite(fit$bic))
  causes <- fit$cause[!is.finite(fit$bic)]
  named <- which(!is.finite(fit$bic), arr.ind = TRUE)
  what <- if (nrow(named)) paste0(colnames(fit$bic)[named[, 2]], ":", rownames(fit$bic)[named[, 1]], "=", causes, collapse = " ") else ""
  ari <- if (is.null(y) || is.na(fit$model)) NA else adjusted_rand(y, fit$classification)
  best <- if (is.na(fit$model)) NA else max(fit$bic, na.rm = TRUE)
  cat(sprintf("RESULT %s prior=%s %d/%d %s %s %.1f %.3f %.1f | %s\n", name, with_prior, fitted, cells,
              fit$model, fit$components, best, ari, elapsed, what))
}
