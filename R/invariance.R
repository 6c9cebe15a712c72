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
# would be fitted differently. Each model is therefore fitted in the
# coordinates its family is equivariant under, where those bounds are
# relative to what the model can see:
#   - eee and vvv (any linear change of coordinates) and the diagonal models
#     (a separate scale per variable) on the data with each column divided
#     by a scale of its own, so that a variable whose spread is 1e-8 of
#     another's keeps its resolution;
#   - the spherical models and eev and vev (whose orientations rotate with
#     the axes but whose shapes would change with a scale per variable) on
#     the data divided by one global scale, the root mean square of the
#     column scales.
# Parameters and log-likelihoods are mapped back: means times the scale,
# variances and covariances times s_i s_j (the volumes of eev and vev times
# the square of the global scale), log-likelihoods minus n sum_j log s_j.
#
# Each column scale is robust: the median absolute deviation from the median
# (times 1.4826, the standard deviation for normal data), or when more than
# half the values coincide the interquartile range / 1.349, then the
# standard deviation, then (a column constant up to rounding) its largest
# magnitude. One gross outlier therefore leaves the bulk of the data at unit
# spread instead of squeezing it below every variance bound. The scales are
# homogeneous: multiplying a column by a power of two multiplies its scale
# by exactly that power (medians and interpolated quantiles of x / 2^k are
# those of x divided by 2^k), so such a change of units gives identical
# fits; any other factor gives data that agree with the original ones after
# scaling up to rounding. The scales are not rounded to powers of two: EM
# stops on the relative change |L' - L| / (1 + |L|), whose denominator moves
# with the units, so data scaled to within a factor of two of each other
# would stop at different iterations (relative differences of the BIC near
# 1e-3 on faithful).
#
# The noise density of 'noise = TRUE' is the reciprocal of the volume of the
# data region along its principal axes in the units of the data (computed on
# the globally scaled data, whose principal axes are those of the data); each
# family receives it converted to its coordinates, so that every fit has the
# same noise component and their BICs compare.
#
# The agglomeration, whose partitions alone are used and which is shared by
# every model, runs on every column standardised to mean 0 and standard
# deviation 1 and then rounded to a binary grid of step 2^-START_GRID_BITS:
# differences at the level of rounding, such as those between the
# standardised forms of x and x * 1e-9, vanish on the grid unless a value
# lies within rounding of a grid boundary. Values more than START_CLAMP
# robust scales from the column's median are first moved to that distance:
# one value at 1e10 would otherwise make the standard deviation so large that
# the bulk of the column falls on one grid point, and the agglomeration, which
# merges the far value last, would give it a group of its own in every
# partition. Data without such values are standardised as they are.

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

# How far from the median, in robust scales, the agglomeration's data reach.
START_CLAMP <- 20

# The robust spread of v, a column divided by its magnitude (see the top of
# this file), or NA when v is constant up to rounding.
robust_spread <- function(v) {
  floor <- ROUNDING_SPREAD * max(abs(v))
  if (length(v) > 1L) {
    for (spread in list(stats::mad(v), stats::IQR(v) / 1.349, stats::sd(v))) {
      if (is.finite(spread) && spread > floor) return(spread)
    }
  }
  NA_real_
}

# The scale of each column: its robust spread, or its largest magnitude when
# it is constant up to rounding (so that the fits still see a variance at
# rounding level as one), 1 for a column of zeros. Computed on the column
# divided by its magnitude, so that neither overflow nor underflow depends on
# the units.
column_scales <- function(x) {
  vapply(seq_len(ncol(x)), function(j) {
    m <- magnitude(x[, j])
    spread <- robust_spread(x[, j] / m)
    if (is.na(spread)) spread <- max(abs(x[, j])) / m
    if (!(spread > 0)) spread <- 1
    m * spread
  }, 1)
}

# The global scale: the root mean square of the column scales, formed on
# them divided by their largest magnitude.
global_scale <- function(scales) {
  m <- magnitude(scales)
  m * sqrt(mean((scales / m)^2))
}

# The data the agglomeration runs on: each column clamped to START_CLAMP
# robust scales around its median, centred, divided by its standard deviation
# and rounded to the grid. A column constant up to rounding becomes 0, rather
# than its rounding noise blown up to unit spread.
start_data <- function(x) {
  xm <- x / magnitude(x)
  for (j in seq_len(ncol(xm))) {
    spread <- robust_spread(xm[, j])
    if (is.na(spread)) next
    centre <- stats::median(xm[, j])
    reach <- START_CLAMP * spread
    xm[, j] <- pmin(pmax(xm[, j], centre - reach), centre + reach)
  }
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
#   order         the canonical order: row i of the frame is row order[i] of x
#   rank          its inverse: row i of x is row rank[i] of the frame
#   x             the data rows in canonical order, original units
#   scale         the global scale of the data
#   fit           x / scale, the data the globally scaled models run on
#   column_scale  the p column scales
#   column_fit    x with column j divided by column_scale[j], for the others
#   start         the standardised data on the grid, for the agglomeration
invariant_frame <- function(x) {
  o <- canonical_order(x)
  xo <- x[o, , drop = FALSE]
  columns <- column_scales(xo)
  scale <- global_scale(columns)
  list(order = o, rank = order(o), x = xo, scale = scale, fit = xo / scale,
       column_scale = columns, column_fit = sweep(xo, 2L, columns, "/"),
       start = start_data(xo))
}

# What the fits of zor() receive of the frame: both scalings.
fit_data <- function(frame) {
  frame[c("fit", "scale", "column_fit", "column_scale")]
}

# A noise density in the coordinates x / from, in the coordinates x / to
# (each one scale or one per variable; NULL: the units of the data): times
# prod(to) / prod(from), a single scale counting once per variable. Between
# the data and a single scale it is formed by a power, otherwise on the log
# scale, where a product of p scales cannot overflow.
noise_density <- function(vinv, p, from = NULL, to = NULL) {
  if (is.null(from) && length(to) == 1L) return(vinv * to^p)
  if (is.null(to) && length(from) == 1L) return(vinv / from^p)
  log_volume <- function(s) if (length(s) == 1L) p * log(s) else sum(log(s))
  exp(log(vinv) - (if (is.null(from)) 0 else log_volume(from)) +
        (if (is.null(to)) 0 else log_volume(to)))
}

# The data, scale and settings for fitting `model`: those of its family's
# coordinates (its table row says which), the noise density (given for the
# globally scaled data) converted to them.
family_coordinates <- function(data, model, settings) {
  if (!column_scaled(model) || is.null(data$column_fit)) {
    return(list(data = data, settings = settings))
  }
  x <- data$column_fit
  if (!is.null(settings$vinv)) {
    settings$vinv <- noise_density(settings$vinv, ncol(x), from = data$scale,
                                   to = data$column_scale)
  }
  list(data = list(fit = x, scale = data$column_scale), settings = settings)
}

# Parameters of a fit to the scaled data in the units of the data. With one
# scale s: means times s, variances and covariances (and the volumes of eev
# and vev) times s^2; proportions, shapes and orientations have no units.
# With a scale s_j per variable: means times s_j, covariance (i, j) times
# s_i s_j, and vei's volumes and shape re-split so that their products are
# the variances: the volumes times the geometric mean g of the s_j^2, shape
# j times s_j^2 / g.
unscale_parameters <- function(par, scale) {
  if (is.null(par)) return(par)
  par$mu <- par$mu * scale
  if (length(scale) == 1L) {
    for (v in intersect(c("sigmasq", "sigma", "scale"), names(par))) {
      par[[v]] <- par[[v]] * scale^2
    }
    return(par)
  }
  # [[ ]]: `$` would take "sigma" for "sigmasq"
  if (!is.null(par[["sigmasq"]])) par[["sigmasq"]] <- par[["sigmasq"]] * scale^2
  if (!is.null(par[["sigma"]])) par[["sigma"]] <- par[["sigma"]] * as.vector(outer(scale, scale))
  if (!is.null(par[["shape"]])) {
    g <- exp(mean(log(scale^2)))
    par[["scale"]] <- par[["scale"]] * g
    par[["shape"]] <- par[["shape"]] * scale^2 / g
  }
  par
}

# Log-likelihood of n observations of p variables, fitted on the data
# scaled by `scale`, in the units of the data.
unscale_loglik <- function(loglik, n, p, scale) {
  if (length(scale) == 1L) return(loglik - prod(c(n, p)) * log(scale))
  loglik - n * sum(log(scale))
}

# Maps an em() fit on scaled data back to the units of the data; scale is
# the one it was fitted with (its rows stay in the order they were fitted
# in, see caller_fit()). Its degeneracy measure `eps` stays the one of the
# scaled data, whose scale is kept as data_scale.
unscale_fit <- function(fit, scale) {
  n <- nrow(fit$z); p <- nrow(fit$parameters$mu)
  fit$loglik <- unscale_loglik(fit$loglik, n, p, scale)
  fit$parameters <- unscale_parameters(fit$parameters, scale)
  if (!is.null(fit$vinv)) fit$vinv <- noise_density(fit$vinv, p, from = scale)
  fit$data_scale <- scale
  if (!is.null(fit$prior)) fit$prior <- unscale_hyperparameters(fit$prior, scale)
  fit
}

# "" when the parameters of a fit mapped back to the units of the data are
# representable as doubles, otherwise the status that says which are not: a
# fit on data near the ends of the range of doubles (every variance
# overflowing at 1e200, or underflowing to 0 at 1e-300) is not reported as
# a success.
representation_failure <- function(fit) {
  par <- fit$parameters
  values <- unlist(par[intersect(c("mu", "sigmasq", "sigma", "scale"), names(par))],
                   use.names = FALSE)
  variances <- unlist(par[intersect(c("sigmasq", "scale"), names(par))], use.names = FALSE)
  sigma <- par[["sigma"]]
  if (!is.null(sigma)) {
    p <- nrow(par$mu)
    variances <- c(variances, apply(array(sigma, c(p, p, length(sigma) / p^2)), 3L, diag))
  }
  if (!all(is.finite(values)) || !is.finite(fit$loglik)) {
    return(zor_status("the fitted parameters in the units of the data exceed the range of doubles (rescale the data)",
                      "overflow"))
  }
  if (any(variances <= 0)) {
    return(zor_status("the fitted variances in the units of the data underflow to zero (rescale the data)",
                      "small_variance"))
  }
  ""
}

# A fit of zor() keeps the scale of the data it ran on; evaluating it
# on new data divided by that scale keeps the routines' absolute bounds
# meaning what they meant in the fit. Returns the fit and the data in those
# units and the shift (minus the log of the scales) that takes a log-density
# back; a fit without a scale is returned as it is.
prediction_frame <- function(fit, x) {
  s <- fit$data_scale
  if (is.null(s)) return(list(fit = fit, x = x, shift = 0))
  fit$parameters <- unscale_parameters(fit$parameters, 1 / s)
  if (!is.null(fit$vinv)) fit$vinv <- noise_density(fit$vinv, ncol(x), to = s)
  if (length(s) == 1L) return(list(fit = fit, x = x / s, shift = -ncol(x) * log(s)))
  list(fit = fit, x = sweep(x, 2L, s, "/"), shift = -sum(log(s)))
}
