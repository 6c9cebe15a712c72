# What makes zor() independent of the units of the data and of the
# order of its rows.
#
# Row order. The agglomeration breaks ties between equal merge costs by
# position, and data with duplicated rows have such ties, so a permutation of
# the rows could change the starting partitions; the sums inside the fits
# change with the order in their last bits. Everything therefore runs on the
# rows in one canonical order (lexicographic on the values: by the first
# column, ties by the second, and so on over the full row), and the results
# are mapped back to the caller's order. Rows that tie on every column are
# equal, so which of them comes first changes nothing.
#
# Units. The routines compare variances and conditioning ratios with
# absolute bounds (variance floors, the agglomeration's alpha and beta, the
# conditioning test of a covariance factor), so the same data in other units
# would be fitted differently. The fits therefore run on the data divided by
# one scale taken from the data, the same for every column (spherical models
# keep their meaning), and the parameters and log-likelihoods are mapped
# back: means times the scale, variances times its square, log-likelihoods
# minus n p log(scale). The scale is homogeneous: multiplying the data by a
# power of two multiplies it by exactly that power, so such a change of units
# gives identical fits; any other factor gives data that agree with the
# original ones after scaling up to rounding. The scale itself is not
# rounded to a power of two: EM stops on the relative change
# |L' - L| / (1 + |L|), whose denominator moves with the units, so data
# scaled to within a factor of two of each other would stop at different
# iterations (relative differences of the BIC near 1e-3 on faithful).
#
# The agglomeration, whose partitions alone are used, runs on every column
# standardised to mean 0 and standard deviation 1 and then rounded to a
# binary grid of step 2^-START_GRID_BITS: differences at the level of
# rounding, such as those between the standardised forms of x and x * 1e-9,
# vanish on the grid unless a value lies within rounding of a grid boundary.

START_GRID_BITS <- 20L

# The canonical row order: a permutation o such that x[o, ] is sorted
# lexicographically, rows equal on every column keeping their relative order.
canonical_order <- function(x) {
  do.call(order, c(lapply(seq_len(ncol(x)), function(j) x[, j]), list(method = "radix")))
}

# Largest power of two not above max |x| (1 when x is all zero): dividing by
# it is exact and keeps sums of squares of x within range.
magnitude <- function(x) {
  top <- max(abs(x))
  if (!(top > 0)) return(1)
  m <- 2^floor(log2(top))
  if (m > top) m <- m / 2
  if (2 * m <= top) m <- 2 * m
  m
}

# The global scale of the data: the root mean of the column variances, or
# the largest magnitude when the data are constant up to rounding (so that
# the fits still see a variance at rounding level as one). Computed on x
# divided by its magnitude, so that neither overflow nor underflow depends on
# the units.
data_scale <- function(x) {
  m <- magnitude(x)
  xm <- x / m
  spread <- if (nrow(x) > 1L) sqrt(mean(apply(xm, 2, stats::var))) else 0
  top <- max(abs(xm))
  if (!is.finite(spread) || spread <= ROUNDING_SPREAD * top) spread <- top
  if (!(spread > 0)) spread <- 1
  m * spread
}

# The data the agglomeration runs on: each column centred, divided by its
# standard deviation and rounded to the grid. A column constant up to
# rounding becomes 0, rather than its rounding noise blown up to unit spread.
start_data <- function(x) {
  xm <- x / magnitude(x)
  centre <- colMeans(xm)
  spread <- apply(xm, 2, stats::sd)
  xs <- sweep(xm, 2, centre, "-")
  constant <- !is.finite(spread) | spread <= ROUNDING_SPREAD * apply(abs(xm), 2, max)
  spread[constant] <- 1
  xs <- sweep(xs, 2, spread, "/")
  xs[, constant] <- 0
  grid <- 2^START_GRID_BITS
  round(xs * grid) / grid
}

# Everything zor() fits on, in canonical order:
#   order  the canonical order: row i of the frame is row order[i] of x
#   rank   its inverse: row i of x is row rank[i] of the frame
#   x      the data rows in canonical order, original units
#   scale  the global scale of the data
#   fit    x / scale, the data the EM fits run on
#   start  the standardised data on the grid, for the agglomeration
invariant_frame <- function(x) {
  o <- canonical_order(x)
  xo <- x[o, , drop = FALSE]
  scale <- data_scale(xo)
  list(order = o, rank = order(o), x = xo, scale = scale, fit = xo / scale,
       start = start_data(xo))
}

# Parameters of a fit to the scaled data in the units of the data: means
# times the scale, variances and covariances (and the volumes of eev and
# vev) times its square; proportions, shapes and orientations have no units.
unscale_parameters <- function(par, scale) {
  if (is.null(par)) return(par)
  par$mu <- par$mu * scale
  for (v in intersect(c("sigmasq", "sigma", "scale"), names(par))) {
    par[[v]] <- par[[v]] * scale^2
  }
  par
}

# Log-likelihood of the scaled data in the units of the data: each of the
# n p coordinates divided by the scale raises the density by that factor.
unscale_loglik <- function(loglik, frame) {
  loglik - prod(dim(frame$x)) * log(frame$scale)
}

# Maps an em() fit on the frame's scaled, reordered data back to the units
# and row order of the original data. Its degeneracy measure `eps` stays the
# one of the scaled data, whose scale is kept as data_scale.
unscale_fit <- function(fit, frame) {
  fit$z <- fit$z[frame$rank, , drop = FALSE]
  dimnames(fit$z) <- list(rownames(frame$x)[frame$rank], colnames(fit$z))
  fit$loglik <- unscale_loglik(fit$loglik, frame)
  fit$parameters <- unscale_parameters(fit$parameters, frame$scale)
  if (!is.null(fit$vinv)) fit$vinv <- fit$vinv / frame$scale^ncol(frame$x)
  fit$data_scale <- frame$scale
  if (!is.null(fit$prior)) fit$prior <- unscale_hyperparameters(fit$prior, frame$scale)
  fit
}

# A fit of zor() keeps the scale of the data it ran on; evaluating it
# on new data divided by that scale keeps the routines' absolute bounds
# meaning what they meant in the fit. Returns the fit and the data in those
# units and the shift (-p log scale) that takes a log-density back; a fit
# without a scale is returned as it is.
prediction_frame <- function(fit, x) {
  s <- fit$data_scale
  if (is.null(s)) return(list(fit = fit, x = x, shift = 0))
  fit$parameters <- unscale_parameters(fit$parameters, 1 / s)
  if (!is.null(fit$vinv)) fit$vinv <- fit$vinv * s^ncol(x)
  list(fit = fit, x = x / s, shift = -ncol(x) * log(s))
}
