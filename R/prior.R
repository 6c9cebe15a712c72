# A conjugate prior on the means and covariances of the components, and the
# fits to its posterior mode (the library's msp*/mep* routines).
#
# mu_k | Sigma_k ~ N(mean, Sigma_k / shrink); the covariances of the full
# models carry the inverse-Wishart density IW_p(dof, scale), each variance of
# the diagonal and spherical models its one-dimensional marginal, both
# restricted to the model's set (once for the shared covariance of ei, eee,
# eei, once per component otherwise; see ?prior_control). The defaults are taken from the data each fit sees:
# the column means, dof = p + 2 (the smallest whole number of degrees of
# freedom for which the inverse-Wishart has a mean; that mean is then the
# scale itself) and scale = var(x) / G^(2/p), the covariance of the whole data
# shrunk so that G components of that spread fill the data's volume. shrink =
# 0.01 lets the prior mean of the means count as a hundredth of an
# observation. A column constant over all the data has no variance to take;
# its scale is the mean of the other columns' variances (1 if none), so that
# it cannot collapse either.

prior_control <- function(shrink = 0.01, mean = NULL, dof = NULL, scale = NULL) {
  shrink <- check_number(shrink, "shrink", lower = 0, strict = TRUE)
  if (!is.null(mean) && (!is.numeric(mean) || !all(is.finite(mean)) || !length(mean))) {
    fail("'mean' must be NULL or a vector of finite numbers, one per variable")
  }
  if (!is.null(dof)) dof <- check_number(dof, "dof", lower = 0, strict = TRUE)
  if (!is.null(scale)) {
    scale <- as.matrix(scale)
    if (!is.numeric(scale) || nrow(scale) != ncol(scale) || !all(is.finite(scale)) ||
        !isSymmetric(unname(scale)) ||
        inherits(try(chol(scale), silent = TRUE), "try-error")) {
      fail("'scale' must be NULL or a symmetric positive definite matrix, one row and column per variable")
    }
  }
  structure(list(shrink = shrink, mean = if (!is.null(mean)) as.double(mean), dof = dof,
                 scale = scale), class = "zor_prior")
}

print.zor_prior <- function(x, ...) {
  describe <- function(v, default) if (is.null(v)) default else format(v, digits = 4)
  cat("zor conjugate prior (normal means, inverse-Wishart covariances)\n")
  cat("  shrink:", x$shrink, "\n")
  cat("  mean:  ", describe(x$mean, "the column means of the data"), "\n")
  cat("  dof:   ", describe(x$dof, "p + 2"), "\n")
  cat("  scale: ", if (is.null(x$scale)) "var(x) / G^(2/p)" else "given", "\n")
  invisible(x)
}

check_prior <- function(prior) {
  if (is.null(prior) || identical(prior, FALSE)) return(NULL)
  if (isTRUE(prior)) return(prior_control())
  if (!inherits(prior, "zor_prior")) {
    fail("'prior' must be NULL, FALSE, TRUE or the result of prior_control()")
  }
  prior
}

# The hyperparameters of one fit with G components on data x.
prior_hyperparameters <- function(prior, x, G) {
  p <- ncol(x)
  mean <- if (is.null(prior$mean)) colMeans(x) else prior$mean
  if (length(mean) != p) fail("'mean' of the prior must have %d entries, one per variable", p)
  scale <- prior$scale
  if (is.null(scale)) {
    scale <- if (nrow(x) > 1L) stats::cov(x) else diag(1, p)
    flat <- !(diag(scale) > 0)
    if (any(flat)) {
      fill <- if (all(flat)) 1 else mean(diag(scale)[!flat])
      scale[flat, ] <- 0
      scale[, flat] <- 0
      diag(scale)[flat] <- fill
    }
    scale <- scale / G^(2 / p)
  } else if (nrow(scale) != p) {
    fail("'scale' of the prior must be %d by %d", p, p)
  }
  dof <- if (is.null(prior$dof)) p + 2 else prior$dof
  if (!(dof > p - 1)) fail("'dof' of the prior must exceed p - 1 = %d", p - 1L)
  list(shrink = prior$shrink, mean = unname(as.double(mean)), dof = dof, scale = unname(scale))
}

# The parameters a prior routine returns (covariances in full, p by p by G)
# in the shapes of mstep() for the model.
prior_parameters <- function(out, model, p, G, noise, vars, comps) {
  sigma <- array(out$Sigma, c(p, p, G))
  par <- list(mu = matrix(out$mu, p, G, dimnames = list(vars, comps)),
              pro = stats::setNames(out$pro, component_names(G, noise)))
  variances <- matrix(vapply(seq_len(G), function(k) diag(matrix(sigma[, , k], p, p)), double(p)),
                      p, G, dimnames = list(vars, comps))
  row <- model_info(model)
  row$family$prior_parameters(row, par, sigma, variances, p, G, vars, comps)
}

# The arguments every prior routine takes, in its order up to hood and w.
prior_call <- function(routine, x, z, G, equal_pro, hyper, tol, maxi) {
  n <- nrow(x); p <- ncol(x)
  list(routine, x = x, z = z, n = n, p = p, G = if (equal_pro) -G else G,
       shrink = hyper$shrink, mean = hyper$mean, dof = hyper$dof, scale = hyper$scale,
       tol = tol, maxi = maxi, mu = double(p * G), Sigma = double(p * p * G),
       pro = double(ncol(z)), hood = double(2),
       w = double(n * p + p * (p + G + 4) + 3 * G))
}

# The failure values of the prior routines, in hood[1]; the log-posterior
# in hood[2] must be a number too.
PRIOR_FAILURES <- list(
  sentinel("big", "exact", "a covariance of the posterior mode has no Cholesky factor (is the prior's scale positive definite and the data finite?)",
           "singular"))

prior_failure <- function(hood) {
  decode_failure(if (anyNA(hood)) NA_real_ else hood[1], PRIOR_FAILURES,
                 underflow = "some observation has zero density under every component")
}

# Stops unless the model has posterior-mode routines.
need_prior_routines <- function(model) {
  if (is.na(model_info(model)$routines["msp"])) {
    fail("model \"%s\" has no posterior-mode fit: 'prior' is for the models %s", model,
         paste(prior_models(), collapse = ", "))
  }
}

# The models with posterior-mode routines.
prior_models <- function() {
  MODEL_NAMES[vapply(MODELS, function(row) !is.na(row$routines["msp"]), NA)]
}

# The posterior-mode M-step on validated arguments (mstep(prior = )).
run_prior_mstep <- function(x, z, model, vinv, equal_pro, prior, tol, maxi) {
  need_prior_routines(model)
  noise <- !is.null(vinv)
  G <- ncol(z) - noise
  routine <- need_routine(model_routine(model, "msp", noise),
                          sprintf("the posterior-mode M-step of model \"%s\"", model))
  hyper <- prior_hyperparameters(prior, x, G)
  args <- prior_call(routine, x, z, G, equal_pro, hyper, tol, maxi)
  out <- do.call(native, c(args, if (noise) list(vinv = vinv)))
  status <- prior_failure(out$hood)
  comps <- as.character(seq_len(G))
  fit <- list(model = model, G = G, noise = noise, vinv = vinv,
              loglik = if (status == "ok") out$hood[1] else NA_real_,
              log_posterior = if (status == "ok") out$hood[2] else NA_real_, status = status)
  if (status == "ok") {
    fit <- c(fit, prior_parameters(out, model, ncol(x), G, noise, colnames(x), comps))
    if (model_info(model)$inner) fit$inner <- inner_iteration(out)
  }
  fit$prior <- hyper
  fit
}

# EM to the posterior mode on validated arguments (em(prior = )).
run_prior_em <- function(x, z, model, vinv, equal_pro, prior, tol, maxi) {
  need_prior_routines(model)
  noise <- !is.null(vinv)
  n <- nrow(x); p <- ncol(x)
  G <- ncol(z) - noise
  routine <- need_routine(model_routine(model, "mep", noise),
                          sprintf("EM to the posterior mode for model \"%s\"", model))
  hyper <- prior_hyperparameters(prior, x, G)
  tol <- c(tol, sqrt(.Machine$double.eps))[1:2]
  maxi <- as.integer(c(maxi, 100L)[1:2])
  out <- do.call(native, c(prior_call(routine, x, z, G, equal_pro, hyper, tol, maxi),
                           if (noise) list(vinv = vinv)))
  failure <- prior_failure(out$hood)
  converged <- failure == "ok" && isTRUE(out$tol[1] <= tol[1])
  status <- if (failure != "ok") failure else if (converged) "converged" else
    zor_status("iteration limit reached before convergence", "convergence")
  if (!converged) status <- report(status, "em")
  comps <- as.character(seq_len(G))
  ok <- failure == "ok"
  parameters <- if (ok) prior_parameters(out, model, p, G, noise, colnames(x), comps)
  result <- list(model = model, G = G, noise = noise, vinv = vinv, equal_pro = equal_pro,
                 z = matrix(out$z, n, G + noise,
                            dimnames = list(rownames(x), component_names(G, noise))),
                 iterations = out$maxi[1], change = if (out$maxi[1] > 1L) out$tol[1] else NA_real_,
                 converged = converged, status = status, eps = NA_real_,
                 loglik = if (ok) out$hood[1] else NA_real_,
                 log_posterior = if (ok) out$hood[2] else NA_real_,
                 parameters = parameters, prior = hyper, log_space = TRUE)
  class(result) <- "zorEM"
  result
}

# zor() fits the data divided by one scale s, or column j by s_j (see
# R/invariance.R): a given mean and scale of the prior are put in those
# units (mean_j / s_j, scale_ij / (s_i s_j)); the defaults are taken from
# the scaled data itself and follow any such change of units.
scale_prior <- function(prior, s) {
  if (is.null(prior)) return(NULL)
  if (!is.null(prior$mean)) prior$mean <- prior$mean / s
  if (!is.null(prior$scale)) prior$scale <- prior$scale / outer(rep_len(s, nrow(prior$scale)),
                                                               rep_len(s, nrow(prior$scale)))
  prior
}

# The hyperparameters a fit on scaled data used, in the data's units.
unscale_hyperparameters <- function(hyper, s) {
  if (is.null(hyper)) return(NULL)
  p <- length(hyper$mean)
  hyper$mean <- hyper$mean * s
  hyper$scale <- hyper$scale * outer(rep_len(s, p), rep_len(s, p))
  hyper
}
