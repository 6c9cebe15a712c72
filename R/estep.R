# E-steps: conditional probabilities and the log-likelihood from mixture
# parameters.

# eps for the E-steps: a non-negative bound, two of them for eev and vev.
check_estep_eps <- function(eps, model) {
  if (is.null(eps)) return(default_eps(model))
  check_number(eps, "eps", len = length(default_eps(model)), lower = 0)
}

component_names <- function(G, noise) {
  c(as.character(seq_len(G)), if (noise) "noise")
}

# E-step: conditional probabilities and log-likelihood from mixture
# parameters (see ?estep for the arguments).
estep <- function(x, model, mu, sigmasq = NULL, sigma = NULL, pro = NULL, vinv = NULL,
                  equal_pro = FALSE, eps = NULL, log_space = FALSE, threads = NULL) {
  local_threads(check_threads(threads))
  x <- check_data(x)
  model <- check_model(model, MODEL_NAMES, "the E-step")
  n <- nrow(x); p <- ncol(x)
  mu <- check_mu(mu, p)
  G <- ncol(mu)
  vinv <- check_noise(vinv)
  noise <- !is.null(vinv)
  equal_pro <- check_flag(equal_pro, "equal_pro")
  pro <- if (equal_pro) double(G + noise) else check_pro(pro, G, noise)
  eps <- check_estep_eps(eps, model)
  log_space <- check_flag(log_space, "log_space")
  routine <- need_routine(model_routine(model, "es", noise, log_space),
                          sprintf("the E-step of model \"%s\"%s", model,
                                  if (noise) " with noise" else ""))
  Gin <- if (equal_pro) -G else G
  z <- matrix(0, n, G + noise)
  extra <- if (noise) list(vinv = vinv) else list()
  row <- model_info(model)
  out <- do.call(native, c(list(routine),
                           row$family$estep_args(row, x, mu, sigmasq, sigma, pro, n, p, G, Gin, z, eps),
                           extra))
  # densities beyond the range of doubles leave a finite log-likelihood but
  # infinite or undefined probabilities, which the routines do not flag
  status <- first_failure(hood_status(out$hood, model, "estep"),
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
