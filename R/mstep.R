# M-step: mixture parameters from conditional probabilities.

# eps for M-steps and EM: any finite value (the sign selects the mode, see
# ?mstep), two of them for eev and vev.
check_fit_eps <- function(eps, model) {
  if (is.null(eps)) return(default_eps(model))
  check_number(eps, "eps", len = length(default_eps(model)))
}

# The M-step of one model on validated arguments; returns the routine's
# outputs and the parameters in R's shapes. Shared by mstep() and em().
run_mstep <- function(x, z, model, vinv, equal_pro, eps, tol, maxi, log_space = FALSE) {
  n <- nrow(x); p <- ncol(x)
  noise <- !is.null(vinv)
  G <- ncol(z) - noise
  row <- model_info(model)
  routine <- need_routine(model_routine(model, "ms", noise),
                          sprintf("the M-step of model \"%s\"%s", model,
                                  if (noise) " with noise" else ""))
  Gin <- if (equal_pro) -G else G
  extra <- if (noise) list(vinv = vinv) else list()
  pro <- double(G + noise)
  out <- do.call(native, c(list(routine, x = x, z = z, n = n, p = p, G = Gin),
                           row$mstep_args(p, G, eps, tol, maxi, n), list(pro = pro), extra))
  status <- hood_status(out$hood, model, "mstep")
  # the M-steps sum plain exponentials: for an EM in log space an infinite
  # log-likelihood of theirs is no failure of the parameters (em() takes
  # their log-likelihood from the log-space E-step)
  if (log_space && is.infinite(out$hood)) status <- "ok"
  if (status == "ok") {
    # the routines test their bounds only; overflow and variances of
    # rounding size pass them
    status <- first_failure(
      finite_status(out$mu, "the means are not finite", x),
      variances_status(row, row$family$mstep_variances(out), x))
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
  row$family$mstep_parameters(row, fit, out, p, G, vars, comps)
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
                  maxi = NULL, prior = NULL, threads = NULL) {
  local_threads(check_threads(threads))
  x <- check_data(x)
  model <- check_model(model, MODEL_NAMES, "the M-step")
  check_enough_rows(x, model)
  vinv <- check_noise(vinv)
  z <- normalise_rows(check_z(z, nrow(x), !is.null(vinv)))
  equal_pro <- check_flag(equal_pro, "equal_pro")
  eps <- check_fit_eps(eps, model)
  if (!model_info(model)$inner && (!is.null(tol) || !is.null(maxi))) {
    fail("'tol' and 'maxi' control the inner iteration of models %s only",
         paste0('"', inner_models(), '"', collapse = " and "))
  }
  inner <- check_inner(tol, maxi)
  prior <- check_prior(prior)
  fit <- if (is.null(prior)) run_mstep(x, z, model, vinv, equal_pro, eps, inner$tol, inner$maxi) else
    run_prior_mstep(x, z, model, vinv, equal_pro, prior, inner$tol, inner$maxi)
  fit$status <- report(fit$status, "mstep")
  structure(fit, class = "zorMStep")
}
