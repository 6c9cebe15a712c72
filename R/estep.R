# E-steps: conditional probabilities and the log-likelihood from mixture
# parameters.

ESTEP_MODELS <- c("ei", "vi", "eee", "vvv", "eev", "vev", DIAGONAL_MODELS)

default_eps <- function(model) {
  if (model %in% c("eev", "vev")) rep(.Machine$double.eps, 2L) else .Machine$double.eps
}

# eps for the E-steps: a non-negative bound, two of them for eev and vev.
check_estep_eps <- function(eps, model) {
  if (is.null(eps)) return(default_eps(model))
  check_number(eps, "eps", len = length(default_eps(model)), lower = 0)
}

# Text for the failure values an E-step leaves in hood.
estep_status <- function(hood, model) {
  if (is.na(hood)) return(zor_status("the log-likelihood is not a number", "no_likelihood"))
  if (model %in% c("ei", "vi", DIAGONAL_MODELS)) {
    if (hood == BIG) return(zor_status("a variance is at or below 'eps'", "small_variance"))
  } else if (model %in% c("eee", "vvv")) {
    if (hood == BIG) {
      return(zor_status("a covariance matrix is too ill-conditioned for 'eps'", "singular"))
    }
    if (abs(hood) == TINY) {
      return(zor_status("a covariance matrix is not positive definite", "singular"))
    }
  } else {
    if (abs(hood) == HALF_EPS) {
      return(zor_status("a covariance matrix is not positive definite", "singular"))
    }
    if (abs(hood) == TINY) return(zor_status("the singular value decomposition failed", "failure"))
    if (hood == -BIG) {
      return(zor_status("a covariance matrix is too ill-conditioned for 'eps[2]'", "singular"))
    }
    if (hood == BIG) {
      return(zor_status("a covariance matrix has a volume at or below 'eps[1]'", "small_variance"))
    }
  }
  if (!is.finite(hood)) {
    return(zor_status("every component density underflows for some observation", "underflow"))
  }
  "ok"
}

component_names <- function(G, noise) {
  c(as.character(seq_len(G)), if (noise) "noise")
}

# E-step: conditional probabilities and log-likelihood from mixture
# parameters (see ?estep for the arguments).
estep <- function(x, model, mu, sigmasq = NULL, sigma = NULL, pro = NULL, vinv = NULL,
                  equal_pro = FALSE, eps = NULL, log_space = FALSE) {
  x <- check_data(x)
  model <- check_model(model, ESTEP_MODELS, "the E-step")
  n <- nrow(x); p <- ncol(x)
  mu <- check_mu(mu, p)
  G <- ncol(mu)
  vinv <- check_noise(vinv)
  noise <- !is.null(vinv)
  equal_pro <- check_flag(equal_pro, "equal_pro")
  pro <- if (equal_pro) double(G + noise) else check_pro(pro, G, noise)
  eps <- check_estep_eps(eps, model)
  log_space <- check_flag(log_space, "log_space")
  code <- if (model %in% c("eev", "vev")) "xev" else model
  routine <- need_routine(routine_name(space_prefix("es", log_space), code, noise),
                          sprintf("the E-step of model \"%s\"%s", model,
                                  if (noise) " with noise" else ""))
  Gin <- if (equal_pro) -G else G
  z <- matrix(0, n, G + noise)
  extra <- if (noise) list(vinv = vinv) else list()
  out <- if (model %in% c("ei", "vi")) {
    sigmasq <- check_sigmasq(sigmasq, model, G)
    do.call(native, c(list(routine, x = x, mu = mu, sigsq = sigmasq, pro = pro, n = n, p = p,
                           G = Gin, z = z, hood = eps), extra))
  } else if (is_diagonal(model)) {
    sigmasq <- check_diagonal_sigmasq(sigmasq, p, G)
    do.call(native, c(list(routine, x = x, mu = mu, sigsq = sigmasq, pro = pro, n = n, p = p,
                           G = Gin, z = z, hood = eps), extra))
  } else if (model %in% c("eee", "vvv")) {
    sigma <- check_Sigma(sigma, model, p, G)
    do.call(native, c(list(routine, x = x, mu = mu, sigma = sigma, pro = pro, n = n, p = p,
                           G = Gin, w = double(max(p, 2L)), z = z, hood = eps), extra))
  } else {
    sigma <- check_Sigma(sigma, model, p, G)
    lwork <- svd_lwork(p)
    do.call(native, c(list(routine, x = x, mu = mu, sigma = sigma, pro = pro, n = n, p = p,
                           G = Gin, eps = eps, s = double(p), w = double(max(lwork, 2L * p)),
                           lwork = lwork, z = z, hood = 0), extra))
  }
  # densities beyond the range of doubles leave a finite log-likelihood but
  # infinite or undefined probabilities, which the routines do not flag
  status <- first_failure(estep_status(out$hood, model),
                          finite_status(out$z, "the conditional probabilities are not finite", x))
  status <- report(status, "estep")
  z <- if (status == "ok" || is.infinite(out$hood)) out$z else matrix(NA_real_, n, G + noise)
  dimnames(z) <- list(rownames(x), component_names(G, noise))
  structure(list(z = z, loglik = if (status == "ok") out$hood else NA_real_, status = status,
                 model = model, log_space = log_space), class = "zorEStep")
}

# The E-step at the parameters of an EM fit, in the space the fit ran in.
fit_estep <- function(fit, x) {
  par <- fit$parameters
  estep(x, fit$model, mu = par$mu, sigmasq = par$sigmasq, sigma = par$sigma,
        pro = if (fit$equal_pro) NULL else par$pro, vinv = fit$vinv, equal_pro = fit$equal_pro,
        log_space = isTRUE(fit$log_space))
}
