# EM fits from starting conditional probabilities.

# The M-step that gives an EM fit its parameters, in the mode the EM
# iteration itself used: the model's own final M-step where its table row
# has one, otherwise the plain M-step.
final_mstep <- function(x, z, model, vinv, equal_pro, eps, tol, maxi, log_space = FALSE) {
  step <- model_info(model)$final_mstep
  if (is.null(step)) step <- run_mstep
  step(x, z, model, vinv, equal_pro, eps, tol, maxi, log_space)
}

# The final M-step of a spherical model with one variance. Its routines read
# a negative eps differently in the two families: the EM routine without
# noise clamps it to 0 (no floor) where the M-step would floor the variance
# at |eps|; the EM routine with noise floors the variance at |eps| where the
# M-step with noise and estimated proportions fails at it instead, so the
# floor is applied here, stored in sigmasq as the iteration applied it, and
# the log-likelihood taken from the E-step at those parameters.
floored_final_mstep <- function(x, z, model, vinv, equal_pro, eps, tol, maxi, log_space = FALSE) {
  noise <- !is.null(vinv)
  if (eps >= 0 || (noise && equal_pro)) {
    return(run_mstep(x, z, model, vinv, equal_pro, eps, tol, maxi, log_space))
  }
  fit <- run_mstep(x, z, model, vinv, equal_pro, 0, tol, maxi, log_space)
  if (!noise || !isTRUE(fit$sigmasq < -eps)) return(fit)
  G <- fit$G
  fit$sigmasq <- -eps
  routine <- need_routine(model_routine(model, "es", TRUE, log_space),
                          sprintf("the E-step of model \"%s\" with noise", model))
  out <- native(routine, x = x, mu = fit$mu, sigsq = fit$sigmasq, pro = unname(fit$pro),
                n = nrow(x), p = ncol(x), G = G, z = matrix(0, nrow(x), G + 1L), hood = 0,
                vinv = vinv)
  fit$status <- hood_status(out$hood, model, "estep")
  fit$loglik <- if (fit$status == "ok") out$hood else NA_real_
  fit
}

em <- function(x, z, model, vinv = NULL, equal_pro = FALSE, eps = NULL, tol = NULL,
               maxi = NULL, log_space = FALSE, prior = NULL, threads = NULL) {
  local_threads(check_threads(threads))
  x <- check_data(x)
  model <- check_model(model, MODEL_NAMES, "EM")
  check_enough_rows(x, model)
  vinv <- check_noise(vinv)
  noise <- !is.null(vinv)
  z <- check_z(z, nrow(x), noise)
  equal_pro <- check_flag(equal_pro, "equal_pro")
  eps <- check_fit_eps(eps, model)
  nested <- model_info(model)$inner
  # vev and vei iterate inside their M-steps too: a second value of tol and maxi
  # controls that inner iteration, which has defaults of its own
  tol_default <- if (nested) c(1e-5, sqrt(.Machine$double.eps)) else 1e-5
  maxi_default <- if (nested) c(1000L, 100L) else 1000L
  if (nested && length(tol) == 1L) tol <- c(tol, tol_default[2])
  if (nested && length(maxi) == 1L) maxi <- c(maxi, maxi_default[2])
  tol <- if (is.null(tol)) tol_default else
    check_number(tol, "tol", len = length(tol_default), lower = 0)
  maxi <- if (is.null(maxi)) maxi_default else
    check_count(maxi, "maxi", len = length(maxi_default))
  if (maxi[1] < 1L) fail("'maxi' must allow at least one EM iteration")
  log_space <- check_flag(log_space, "log_space")
  prior <- check_prior(prior)
  if (!is.null(prior)) return(run_prior_em(x, z, model, vinv, equal_pro, prior, tol, maxi))
  n <- nrow(x); p <- ncol(x)
  G <- ncol(z) - noise
  routine <- need_routine(model_routine(model, "me", noise, log_space),
                          sprintf("EM for model \"%s\"%s", model,
                                  if (noise) " with noise" else ""))
  Gin <- if (equal_pro) -G else G
  extra <- if (noise) list(vinv = vinv) else list()
  head <- list(routine, x = x, z = z, n = n, p = p, G = Gin, eps = eps, tol = tol, maxi = maxi)
  args <- c(head, model_info(model)$em_args(n, p, G, noise, svd_lwork(p)))
  out <- do.call(native, c(args, extra))
  # A component that loses all its weight makes the arithmetic non-finite;
  # nothing in the routines stops on that, so it is caught here.
  broken <- !all(is.finite(out$z))
  degenerate <- !broken && isTRUE(em_degenerate(model, noise, eps, out$eps))
  converged <- !broken && !degenerate && isTRUE(out$tol[1] <= tol[1])
  status <- if (broken && data_overflows(x)) {
    zor_status("the fit broke down: the squared data exceed the range of doubles", "overflow")
  } else if (broken) {
    zor_status("the fit broke down: the probabilities are not finite (a component may have emptied)",
               "breakdown")
  } else if (degenerate) {
    zor_status("stopped early: the model degenerated (see 'eps')", "collapse")
  } else if (converged) {
    "converged"
  } else {
    zor_status("iteration limit reached before convergence", "convergence")
  }
  status <- if (converged) status else report(status, "em")
  zout <- matrix(out$z, n, G + noise, dimnames = list(rownames(x), component_names(G, noise)))
  # The fitted parameters and their log-likelihood: one M-step of the same
  # model on the final conditional probabilities.
  fit <- if (degenerate || broken) NULL else
    final_mstep(x, zout, model, vinv, equal_pro, eps, tol[length(tol)], maxi[length(maxi)],
                log_space)
  if (!is.null(fit) && fit$status != "ok") {
    # the iteration may have converged, but its fit has no parameters
    status <- report(zor_status(sprintf("the M-step on the final probabilities failed: %s",
                                        fit$status), status_cause(fit$status)), "em")
  }
  result <- list(model = model, G = G, noise = noise, vinv = vinv, equal_pro = equal_pro,
                 z = zout, iterations = out$maxi[1],
                 # a stop in the first M-step leaves no E-step to measure a
                 # change, and the routine hands back the tolerance it was given
                 change = if (degenerate && out$maxi[1] == 1L) NA_real_ else out$tol[1],
                 converged = converged, status = status, eps = out$eps,
                 loglik = if (is.null(fit)) NA_real_ else fit$loglik,
                 parameters = fit[setdiff(names(fit), c("model", "G", "noise", "vinv",
                                                        "loglik", "status"))],
                 log_space = log_space)
  if (log_space && !is.null(fit) && fit$status == "ok") {
    # the M-step sums plain exponentials; the log-likelihood of its
    # parameters is the log-space E-step's
    result$loglik <- fit_estep(result, x)$loglik
  }
  class(result) <- "zorEM"
  result
}

print.zorEM <- function(x, ...) {
  cat(sprintf("zor EM fit, model \"%s\", %d component%s%s\n", x$model, x$G,
              if (x$G == 1L) "" else "s", if (x$noise) " plus noise" else ""))
  cat(sprintf("  %d observations, %d iteration%s, last relative change %.3g\n",
              nrow(x$z), x$iterations, if (x$iterations == 1L) "" else "s", x$change))
  cat(sprintf("  status: %s\n", x$status))
  cat(sprintf("  log-likelihood: %s\n", format(x$loglik, digits = 8)))
  if (!is.null(x$parameters$pro)) {
    cat("  proportions:", format(x$parameters$pro, digits = 4), "\n")
  }
  invisible(x)
}
