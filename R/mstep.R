# M-step: mixture parameters from conditional probabilities.

MSTEP_MODELS <- c("ei", "vi", "eee", "vvv", "eev", "vev", DIAGONAL_MODELS)

# eps for M-steps and EM: any finite value (the sign selects the mode, see
# ?mstep), two of them for eev and vev.
check_fit_eps <- function(eps, model) {
  if (is.null(eps)) return(default_eps(model))
  check_number(eps, "eps", len = length(default_eps(model)))
}

mstep_status <- function(hood, model) {
  if (is.na(hood)) return(zor_status("the log-likelihood is not a number", "no_likelihood"))
  if (model %in% c("ei", "vi", DIAGONAL_MODELS)) {
    if (hood == BIG) return(zor_status("a variance is at or below 'eps'", "small_variance"))
  } else if (model %in% c("eee", "vvv")) {
    if (hood == BIG) {
      return(zor_status("a covariance matrix is too ill-conditioned for 'eps'", "singular"))
    }
  } else {
    if (abs(hood) == TINY) return(zor_status("the singular value decomposition failed", "failure"))
    if (model == "eev" && hood == BIG) {
      return(zor_status("the scatter is singular or the volume is at or below 'eps[1]'", "singular"))
    }
    if (model == "eev" && hood == -BIG) {
      return(zor_status("the shape is too ill-conditioned for 'eps[2]'", "singular"))
    }
    if (model == "vev" && hood == -BIG) {
      return(zor_status("the scatter is singular, a volume is at or below 'eps[1]' or the shape is too ill-conditioned for 'eps[2]'",
                        "singular"))
    }
  }
  if (!is.finite(hood)) {
    return(zor_status("every component density underflows for some observation", "underflow"))
  }
  "ok"
}

# The M-step of one model on validated arguments; returns the routine's
# outputs and the parameters in R's shapes. Shared by mstep() and em().
run_mstep <- function(x, z, model, vinv, equal_pro, eps, tol, maxi, log_space = FALSE) {
  n <- nrow(x); p <- ncol(x)
  noise <- !is.null(vinv)
  G <- ncol(z) - noise
  routine <- need_routine(routine_name("ms", model, noise),
                          sprintf("the M-step of model \"%s\"%s", model,
                                  if (noise) " with noise" else ""))
  Gin <- if (equal_pro) -G else G
  extra <- if (noise) list(vinv = vinv) else list()
  pro <- double(G + noise)
  out <- switch(model,
    ei = , vi = do.call(native, c(list(routine, x = x, z = z, n = n, p = p, G = Gin, hood = eps,
                                       mu = matrix(0, p, G),
                                       sigsq = double(if (model == "ei") 1L else G),
                                       pro = pro), extra)),
    eei = , evi = , vvi = do.call(native, c(list(routine, x = x, z = z, n = n, p = p, G = Gin,
                                                 hood = eps, mu = matrix(0, p, G),
                                                 sigsq = double(p * G), pro = pro), extra)),
    vei = do.call(native, c(list(routine, x = x, z = z, n = n, p = p, G = Gin, hood = eps,
                                 tol = tol, maxi = maxi, scale = double(G), shape = double(p),
                                 mu = matrix(0, p, G), sigsq = double(p * G), pro = pro),
                            extra)),
    eee = , vvv = do.call(native, c(list(routine, x = x, z = z, n = n, p = p, G = Gin, eps = eps,
                                         w = double(p), hood = 0, mu = matrix(0, p, G),
                                         sigma = double(p * p * if (model == "eee") 1L else G),
                                         pro = pro), extra)),
    eev = {
      lwork <- svd_lwork(p)
      do.call(native, c(list(routine, x = x, z = z, n = n, p = p, G = Gin, eps = eps,
                             shape = double(p), s = double(p), w = double(max(lwork, p)),
                             lwork = lwork, hood = 0, mu = matrix(0, p, G),
                             O = double(p * p * G), pro = pro), extra))
    },
    vev = {
      lwork <- svd_lwork(p)
      do.call(native, c(list(routine, x = x, z = z, n = n, p = p, G = Gin, eps = eps, tol = tol,
                             maxi = maxi, scale = double(G), shape = double(p),
                             shape0 = double(p), omega = double(p * G),
                             w = double(max(lwork, 2L * p, G)), lwork = lwork, hood = 0,
                             mu = matrix(0, p, G), O = double(p * p * G), pro = pro), extra))
    })
  status <- mstep_status(out$hood, model)
  # the M-steps sum plain exponentials: for an EM in log space an infinite
  # log-likelihood of theirs is no failure of the parameters (em() takes
  # their log-likelihood from the log-space E-step)
  if (log_space && is.infinite(out$hood)) status <- "ok"
  if (status == "ok") {
    # the routines test their bounds only; overflow and variances of
    # rounding size pass them
    status <- first_failure(
      finite_status(out$mu, "the means are not finite", x),
      if (model %in% c("ei", "vi", DIAGONAL_MODELS)) variance_status(out$sigsq, x) else
        covariance_status(out[[if (model %in% c("eee", "vvv")) "sigma" else "O"]], x))
  }
  comps <- as.character(seq_len(G))
  vars <- colnames(x)
  fit <- list(model = model, G = G, noise = noise, vinv = vinv,
              loglik = if (status == "ok") out$hood else NA_real_, status = status)
  fit$mu <- matrix(out$mu, p, G, dimnames = list(vars, comps))
  fit$pro <- if (equal_pro) {
    rep(1 / (G + noise), G + noise)
  } else if (status != "ok") {
    # after a failure some routines leave the noise proportion unwritten and
    # the vev ones the weight totals n_k: the proportions are the column
    # means of z by definition
    colSums(z) / n
  } else {
    out$pro
  }
  names(fit$pro) <- component_names(G, noise)
  if (model %in% c("ei", "vi")) {
    fit$sigmasq <- if (model == "vi") stats::setNames(out$sigsq, comps) else out$sigsq
  } else if (is_diagonal(model)) {
    fit <- diagonal_fit(fit, out, model, p, G, vars, comps)
  } else if (status == "ok") {
    slices <- if (model == "eee") 1L else G
    sigma <- array(out[[if (model %in% c("eee", "vvv")) "sigma" else "O"]], c(p, p, slices))
    if (model == "eee") {
      fit$sigma <- matrix(sigma[, , 1], p, p, dimnames = list(vars, vars))
    } else {
      fit$sigma <- array(sigma, c(p, p, G), dimnames = list(vars, vars, comps))
    }
  }
  if (model %in% c("eee", "vvv")) fit$rcond <- out$eps
  if (model == "eev" && status == "ok") {
    fit$scale <- out$eps[1]
    fit$shape <- out$shape^2
  }
  if (model == "vev" && status == "ok") {
    fit$scale <- stats::setNames(out$scale, comps)
    fit$shape <- out$shape0
    # the routine reports BIG as the change when it made no pass
    fit$inner <- list(iterations = out$maxi,
                      change = if (out$maxi == 0L) NA_real_ else out$tol)
  }
  fit
}

check_inner <- function(tol, maxi) {
  list(tol = if (is.null(tol)) sqrt(.Machine$double.eps) else
         check_number(tol, "tol", lower = 0),
       maxi = if (is.null(maxi)) 100L else check_count(maxi, "maxi"))
}

# Conditional probabilities sum to 1 over each row (noise column included).
# EM reaches the same fit from any positive multiple of a row, because its
# first E-step normalises the rows; the M-step alone does the same here:
# rows whose totals differ from 1 by more than sqrt(eps) are divided by
# their totals. A row of zeros has no such multiple.
normalise_rows <- function(z, arg = "z") {
  total <- rowSums(z)
  empty <- which(!(total > 0))
  if (length(empty)) {
    fail("row %d of '%s' sums to zero: each observation needs a positive total weight", empty[1], arg)
  }
  off <- abs(total - 1) > sqrt(.Machine$double.eps)
  if (any(off)) z[off, ] <- z[off, , drop = FALSE] / total[off]
  z
}

mstep <- function(x, z, model, vinv = NULL, equal_pro = FALSE, eps = NULL, tol = NULL,
                  maxi = NULL, prior = NULL) {
  x <- check_data(x)
  model <- check_model(model, MSTEP_MODELS, "the M-step")
  check_enough_rows(x, model)
  vinv <- check_noise(vinv)
  z <- normalise_rows(check_z(z, nrow(x), !is.null(vinv)))
  equal_pro <- check_flag(equal_pro, "equal_pro")
  eps <- check_fit_eps(eps, model)
  if (!(model %in% c("vev", "vei")) && (!is.null(tol) || !is.null(maxi))) {
    fail("'tol' and 'maxi' control the inner iteration of models \"vev\" and \"vei\" only")
  }
  inner <- check_inner(tol, maxi)
  prior <- check_prior(prior)
  fit <- if (is.null(prior)) run_mstep(x, z, model, vinv, equal_pro, eps, inner$tol, inner$maxi) else
    run_prior_mstep(x, z, model, vinv, equal_pro, prior, inner$tol, inner$maxi)
  fit$status <- report(fit$status, "mstep")
  structure(fit, class = "zorMStep")
}
