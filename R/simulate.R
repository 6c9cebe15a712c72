# simulate(): data drawn from the fitted mixture of a clustering result.

# The box along the data's principal axes that the noise component is
# uniform on: the axes of volume(), and along each the range of the data's
# projections. A noise density given as a number need not be the reciprocal
# of that box's volume; the box is then scaled about its centre to the
# volume 1 / vinv, so that the simulated noise has the fitted density.
noise_box <- function(data, vinv) {
  vol <- suppressWarnings(volume(data))
  if (is.null(vol$axes) || !all(is.finite(vol$axes))) {
    zor_stop("zor_no_fit", sprintf("the data region of the noise component cannot be rebuilt (%s)",
                                   vol$status))
  }
  axes <- unname(vol$axes)
  proj <- data %*% axes
  lo <- apply(proj, 2, min)
  hi <- apply(proj, 2, max)
  p <- ncol(data)
  stretch <- (1 / (vinv * prod(hi - lo)))^(1 / p)
  if (!is.finite(stretch)) stretch <- 1
  centre <- (lo + hi) / 2
  half <- stretch * (hi - lo) / 2
  list(axes = axes, lo = centre - half, hi = centre + half)
}

simulate.zor <- function(object, nsim = 1, seed = NULL, n = object$n, ...) {
  if (is.na(object$model)) {
    zor_stop("zor_no_fit", "no model could be fitted, so there is nothing to simulate from")
  }
  if (!is.numeric(nsim) || length(nsim) != 1L || !is_whole(nsim) || nsim < 1) {
    fail("'nsim' must be a whole number of simulations, at least 1")
  }
  if (!is.numeric(n) || length(n) != 1L || !is_whole(n) || n < 1) {
    fail("'n' must be a whole number of observations per simulation, at least 1")
  }
  nsim <- as.integer(nsim)
  n <- as.integer(n)
  # the random number state as stats::simulate() methods keep it: 'seed'
  # sets it for this call only, and the result records what was used
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) stats::runif(1)
  if (is.null(seed)) {
    state <- get(".Random.seed", envir = globalenv())
  } else {
    saved <- get(".Random.seed", envir = globalenv())
    set.seed(seed)
    state <- structure(seed, kind = as.list(RNGkind()))
    on.exit(assign(".Random.seed", saved, envir = globalenv()))
  }
  par <- object$parameters
  G <- object$components
  p <- object$p
  rows <- n * nsim
  # each row's component, drawn with the mixing proportions (noise last)
  component <- sample.int(G + object$noise, rows, replace = TRUE, prob = par$pro)
  x <- matrix(0, rows, p)
  for (k in seq_len(G)) {
    at <- which(component == k)
    if (!length(at)) next
    # x = mu + R' e with R' R = Sigma_k and e standard normal
    R <- chol(component_covariance(object$fit, k, p))
    x[at, ] <- matrix(stats::rnorm(length(at) * p), length(at)) %*% R +
      rep(par$mu[, k], each = length(at))
  }
  if (object$noise) {
    at <- which(component == G + 1L)
    if (length(at)) {
      box <- noise_box(object$data, object$vinv)
      u <- matrix(stats::runif(length(at) * p), length(at))
      u <- sweep(sweep(u, 2, box$hi - box$lo, "*"), 2, box$lo, "+")
      x[at, ] <- u %*% t(box$axes)
    }
    component[component == G + 1L] <- 0L
  }
  vars <- colnames(object$data)
  extra <- c("component", "sim")
  extra <- ifelse(extra %in% vars, paste0(".", extra), extra)
  out <- data.frame(x, component, rep(seq_len(nsim), each = n))
  names(out) <- c(vars, extra)
  attr(out, "seed") <- state
  out
}
