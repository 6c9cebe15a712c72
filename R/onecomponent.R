# One Gaussian fitted to all the data, and the volume of the data region.

# The ellipsoidal fits and M-steps form p by p matrices in the leading rows of
# the data; with fewer observations than variables every covariance estimate
# is singular anyway.
check_enough_rows <- function(x, model) {
  if (needs_rows(model, nrow(x), ncol(x))) {
    fail("model \"%s\" needs at least as many observations (rows of 'x') as variables (%d)",
         model, ncol(x))
  }
}

onecomponent <- function(x, model) {
  x <- check_data(x)
  model <- check_model(model, MODEL_NAMES, "a single-component fit")
  check_enough_rows(x, model)
  n <- nrow(x); p <- ncol(x)
  vars <- colnames(x)
  row <- model_info(model)
  need_routine(row$routines[["one"]], sprintf("the %s single-component fit", row$family$words))
  one <- row$family$one(row, x, n, p, vars)
  out <- one$out
  status <- one$status
  fit <- c(list(model = model), one$fit)
  if (status == "ok") {
    # the routines flag exact zeros only; overflow and rounding noise pass
    status <- first_failure(
      finite_status(c(out$mu, out$hood), "the mean or the log-likelihood is not finite", x),
      variances_status(row, if (row$family$variance_kind == "variances") fit$sigmasq else fit$sigma, x))
  }
  fit$mu <- stats::setNames(out$mu, vars)
  fit$loglik <- if (status == "ok") out$hood else NA_real_
  fit$status <- report(status, "onecomponent")
  structure(fit, class = "zorOneComponent")
}

volume <- function(x) {
  x <- check_data(x)
  n <- nrow(x); p <- ncol(x)
  need_routine("zorvol", "the data-region volume")
  # LAPACK's dsyevd with eigenvectors needs 1 + 6p + 2p^2 reals and 3 + 5p
  # integers, its fallback dsyevx 8p reals and 6p integers; the projections
  # on one axis take n reals.
  lwork <- as.integer(max(n, 1 + 6 * p + 2 * p^2, 8 * p))
  liwork <- as.integer(max(3 + 5 * p, 6 * p))
  out <- native("zorvol", x = x, n = n, p = p, v = double(p), A = double(p * p),
                S = double(p * p), w = double(lwork), lwork = lwork,
                iwork = integer(liwork), liwork = liwork, info = 0L)
  if (out$info != 0L) {
    report(sprintf("the eigen-decomposition of the scatter matrix failed (info %d)",
                   out$info), "volume")
    return(structure(list(ranges = rep(NA_real_, p), axes = NULL, volume = NA_real_,
                          vinv = NA_real_, status = "the eigen-decomposition failed"),
                     class = "zorVolume"))
  }
  vol <- prod(out$v)
  status <- volume_status(out$v, out$A, vol, x)
  status <- report(status, "volume")
  if (status != "ok") vol <- if (all(is.finite(out$v))) vol else NA_real_
  structure(list(ranges = out$v, axes = matrix(out$A, p, p, dimnames = list(colnames(x), NULL)),
                 volume = vol, vinv = if (status == "ok") 1 / vol else NA_real_, status = status),
            class = "zorVolume")
}
