# One Gaussian fitted to all the data, and the volume of the data region.

ONE_MODELS <- c("ei", "vi", "eee", "vvv", "eev", "vev", DIAGONAL_MODELS)

# The ellipsoidal fits and M-steps form p by p matrices in the leading rows of
# the data; with fewer observations than variables every covariance estimate
# is singular anyway.
check_enough_rows <- function(x, model) {
  if (model %in% c("eee", "vvv", "eev", "vev") && nrow(x) < ncol(x)) {
    fail("model \"%s\" needs at least as many observations (rows of 'x') as variables (%d)",
         model, ncol(x))
  }
}

onecomponent <- function(x, model) {
  x <- check_data(x)
  model <- check_model(model, ONE_MODELS, "a single-component fit")
  check_enough_rows(x, model)
  n <- nrow(x); p <- ncol(x)
  vars <- colnames(x)
  fit <- list(model = model)
  if (model %in% c("ei", "vi")) {
    routine <- need_routine("onexi", "the spherical single-component fit")
    out <- native(routine, x = x, n = n, p = p, mu = double(p), sigsq = 0, hood = 0)
    status <- if (out$hood == BIG) zor_status("the variance is zero", "small_variance") else "ok"
    fit$sigmasq <- out$sigsq
  } else if (is_diagonal(model)) {
    routine <- need_routine("onexxi", "the diagonal single-component fit")
    out <- native(routine, x = x, n = n, p = p, mu = double(p), sigsq = double(p), hood = 0)
    status <- if (out$hood == BIG) zor_status("a variance is zero", "small_variance") else "ok"
    fit$sigmasq <- matrix(out$sigsq, p, 1L, dimnames = list(vars, "1"))
  } else if (model %in% c("eee", "vvv")) {
    routine <- need_routine("onexxx", "the unrestricted single-component fit")
    out <- native(routine, x = x, n = n, p = p, mu = double(p), sigma = double(p * p),
                  hood = 0, rc = 0)
    status <- if (out$hood == BIG) zor_status("the covariance matrix is singular", "singular") else "ok"
    fit$sigma <- matrix(out$sigma, p, p, dimnames = list(vars, vars))
    fit$rcond <- out$rc
  } else {
    routine <- need_routine("onexev", "the volume-shape-orientation single-component fit")
    lwork <- svd_lwork(p)
    out <- native(routine, x = x, n = n, p = p, shape = double(p), w = double(lwork),
                  lwork = lwork, mu = double(p), O = double(p * p), hood = 0, rc = 0)
    status <- if (abs(out$hood) == TINY) {
      zor_status("the singular value decomposition failed", "failure")
    } else if (out$hood == BIG) {
      zor_status("the covariance matrix is singular", "singular")
    } else {
      "ok"
    }
    if (status == "ok") {
      fit$sigma <- matrix(out$O, p, p, dimnames = list(vars, vars))
      fit$shape <- out$shape^2
      fit$rcond <- out$rc
    }
  }
  if (status == "ok") {
    # the routines flag exact zeros only; overflow and rounding noise pass
    status <- first_failure(
      finite_status(c(out$mu, out$hood), "the mean or the log-likelihood is not finite", x),
      if (model %in% c("ei", "vi", DIAGONAL_MODELS)) variance_status(fit$sigmasq, x) else
        covariance_status(fit$sigma, x))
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
