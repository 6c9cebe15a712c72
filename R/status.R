# Checks of results that the routines return without a failure value but
# that are not finite or not meaningful: each gives "ok" or a failed status
# naming the cause (R/conditions.R), so that no wrapper reports success on
# them.

# Spreads at or below this fraction of the largest magnitude of the data are
# rounding noise: data that vary only that much are constant as far as
# doubles can tell.
ROUNDING_SPREAD <- 64 * .Machine$double.eps

# The largest variance that is still rounding noise for data x.
rounding_variance <- function(x) (ROUNDING_SPREAD * max(abs(x)))^2

# TRUE when sums of squares of the data leave the range of doubles.
data_overflows <- function(x) {
  top <- max(abs(x))
  !is.finite(top^2 * length(x))
}

# `what` says what is not finite ("the variance is not finite"); the cause
# is the data when their squares overflow, otherwise the parameters.
overflow_status <- function(what, x) {
  zor_status(sprintf("%s: %s", what,
                     if (data_overflows(x)) "the squared data exceed the range of doubles" else
                       "the parameters exceed the range of doubles"), "overflow")
}

# The first failed status among the arguments, or "ok"; arguments are
# evaluated only until one fails.
first_failure <- function(...) {
  n <- ...length()
  for (i in seq_len(n)) {
    status <- ...elt(i)
    if (!identical(as.vector(status), "ok")) return(status)
  }
  "ok"
}

finite_status <- function(values, what, x) {
  if (all(is.finite(values))) "ok" else overflow_status(what, x)
}

# Spherical variances: finite and above rounding level.
variance_status <- function(sigmasq, x) {
  if (!all(is.finite(sigmasq))) return(overflow_status("the variance is not finite", x))
  if (any(sigmasq <= rounding_variance(x))) {
    return(zor_status(sprintf("a variance (%.3g) is at the level of rounding error of the data: they are constant up to rounding",
                              min(sigmasq)), "rounding_variance"))
  }
  "ok"
}

# Covariance matrices (p by p, or p by p by G): finite, and with every
# eigenvalue above rounding level, else singular up to rounding.
covariance_status <- function(sigma, x) {
  if (!all(is.finite(sigma))) return(overflow_status("the covariance matrix is not finite", x))
  p <- ncol(x)
  slices <- array(sigma, c(p, p, length(sigma) / (p * p)))
  smallest <- min(vapply(seq_len(dim(slices)[3]), function(k) {
    min(eigen(slices[, , k], symmetric = TRUE, only.values = TRUE)$values)
  }, 1))
  if (smallest <= rounding_variance(x)) {
    return(zor_status(sprintf("a covariance matrix is singular up to rounding (smallest eigenvalue %.3g)",
                              smallest), "singular"))
  }
  "ok"
}

# The data region along the principal axes: finite ranges and axes, no range
# at rounding level (the data would lie in a subspace, as any n <= p rows do),
# and a volume within the range of doubles.
volume_status <- function(ranges, axes, vol, x) {
  if (!all(is.finite(ranges)) || !all(is.finite(axes))) {
    return(overflow_status("the ranges along the principal axes are not finite", x))
  }
  if (min(ranges) <= ROUNDING_SPREAD * max(abs(x))) {
    return(zor_status(sprintf("the data region has zero volume up to rounding (smallest range %.3g): the data lie in a subspace",
                              min(ranges)), "zero_volume"))
  }
  if (!is.finite(vol)) {
    return(zor_status("the volume of the data region exceeds the range of doubles", "infinite_volume"))
  }
  if (!(vol > 0)) {
    return(zor_status("the volume of the data region is below the smallest double", "zero_volume"))
  }
  "ok"
}
