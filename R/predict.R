# predict(), logLik(), nobs() and fitted() for EM fits and clustering results.

# New data for a fit: the same variables, matched by name when both the fit
# and the new data name them (so a data frame may hold them in another order
# or hold more columns, which are not looked at), by position otherwise. A
# fit whose variables have no usable names (an em() fit on columns with
# duplicated or missing names) is matched by position, with a warning. No
# rows give an empty prediction.
check_newdata <- function(newdata, vars, p) {
  named <- (is.data.frame(newdata) || is.matrix(newdata)) && !is.null(colnames(newdata))
  if (!is.null(vars) && !usable_names(vars)) {
    zor_warn("failure", "predict: the fit's variables have no distinct names; 'newdata' is matched by position")
    vars <- NULL
  }
  if (!is.null(vars) && named) {
    given <- colnames(newdata)
    missing <- setdiff(vars, given)
    if (length(missing)) {
      fail("'newdata' lacks the variable%s %s of the fit", if (length(missing) == 1L) "" else "s",
           paste(sQuote(missing, FALSE), collapse = ", "))
    }
    twice <- vars[vars %in% given[duplicated(given)]]
    if (length(twice)) {
      fail("'newdata' has more than one column named %s", sQuote(twice[1], FALSE))
    }
    newdata <- newdata[, match(vars, given), drop = FALSE]
  }
  x <- check_data(newdata, "newdata", min_rows = 0L)
  if (ncol(x) != p) {
    fail("'newdata' must have the fit's %d variable%s as columns, not %d", p,
         if (p == 1L) "" else "s", ncol(x))
  }
  x
}

# The covariance matrices of a fit's components, as a p by p by G array.
component_covariances <- function(fit) {
  p <- nrow(fit$parameters$mu)
  array(vapply(seq_len(fit$G), function(k) component_covariance(fit, k, p),
               numeric(p * p)), c(p, p, fit$G))
}

# Log of the normal density with mean `mean` and p by p covariance S at each
# row of x, through the Cholesky factor of S (-Inf where the squared
# distance overflows).
normal_log_density <- function(x, mean, S) {
  R <- chol(S)
  d <- backsolve(R, t(x) - mean, transpose = TRUE)
  -0.5 * (colSums(d^2) + ncol(x) * log(2 * pi)) - sum(log(diag(R)))
}

# The terms log pro_k + log f_k(x_i) of every row of x (n by G, one more
# column for the noise component, log pro_{G+1} + log vinv).
log_terms <- function(fit, x) {
  par <- fit$parameters
  p <- ncol(x)
  sigma <- component_covariances(fit)
  terms <- vapply(seq_len(fit$G), function(k) {
    log(par$pro[k]) + normal_log_density(x, par$mu[, k], matrix(sigma[, , k], p, p))
  }, numeric(nrow(x)))
  terms <- matrix(terms, nrow(x), fit$G)
  if (fit$noise) terms <- cbind(terms, log(par$pro[fit$G + 1L]) + log(fit$vinv))
  terms
}

# Conditional probabilities and log mixture density of every row from its
# terms, each row's largest term subtracted before exponentiating: a row far
# from every component, whose densities all underflow as numbers, still has
# a finite log-density and probabilities (the nearest component, in the
# metric of the densities, takes it).
mixture_posterior <- function(terms) {
  top <- if (nrow(terms)) apply(terms, 1L, max) else numeric(0)
  scaled <- exp(terms - top)
  total <- rowSums(scaled)
  list(z = scaled / total, logdens = top + log(total))
}

# Log of the mixture density at each row of x.
mixture_log_density <- function(fit, x) {
  mixture_posterior(log_terms(fit, x))$logdens
}

# The most probable component of each row of z; the noise column is 0.
hard_classification <- function(z, noise) {
  cls <- max.col(z, ties.method = "first")
  if (noise) cls[cls == ncol(z)] <- 0L
  stats::setNames(cls, rownames(z))
}

# The E-step at a fit's parameters on the rows of x (named as the fit's
# variables).
fitted_estep <- function(fit, x) {
  par <- fit$parameters
  estep(x, fit$model, mu = par$mu, sigmasq = par$sigmasq, sigma = par$sigma,
        pro = if (fit$equal_pro) NULL else par$pro, vinv = fit$vinv, equal_pro = fit$equal_pro)
}

predict.zorEM <- function(object, newdata, ...) {
  if (is.null(object$parameters) || !is.finite(object$loglik)) {
    zor_stop("zor_no_fit", sprintf("the EM fit has no parameters to predict with (%s)", object$status))
  }
  if (missing(newdata)) {
    fail("'newdata' is needed: an em() result does not keep the data it was fitted to")
  }
  par <- object$parameters
  vars <- rownames(par$mu)
  x <- check_newdata(newdata, vars, nrow(par$mu))
  if (usable_names(vars)) colnames(x) <- vars
  scaled <- prediction_frame(object, x)
  post <- mixture_posterior(log_terms(scaled$fit, scaled$x))
  z <- post$z
  dimnames(z) <- list(rownames(x), component_names(object$G, object$noise))
  logdens <- stats::setNames(post$logdens + scaled$shift, rownames(x))
  status <- if (all(is.finite(logdens))) "ok" else
    report(zor_status(sprintf("%d row%s too far from every component for a finite log-density",
                              sum(!is.finite(logdens)), if (sum(!is.finite(logdens)) == 1L) " is" else "s are"),
                      "underflow"), "predict")
  structure(list(z = z, classification = hard_classification(z, object$noise),
                 logdens = logdens, loglik = sum(logdens), status = status,
                 model = object$model, G = object$G, noise = object$noise),
            class = "zorPrediction")
}

predict.zor <- function(object, newdata, ...) {
  if (is.na(object$model)) {
    zor_stop("zor_no_fit", "no model could be fitted, so there is nothing to predict with")
  }
  predict(object$fit, if (missing(newdata)) object$data else newdata, ...)
}

print.zorPrediction <- function(x, ...) {
  n <- nrow(x$z)
  cat(sprintf("zor prediction, model \"%s\", %d component%s%s, %d observation%s\n", x$model,
              x$G, if (x$G == 1L) "" else "s", if (x$noise) " plus noise" else "", n,
              if (n == 1L) "" else "s"))
  if (!identical(x$status, "ok")) cat(sprintf("  status: %s\n", x$status))
  sizes <- table(factor(x$classification, levels = c(if (x$noise) 0L, seq_len(x$G)),
                        labels = component_names(x$G, x$noise)[c(if (x$noise) x$G + 1L,
                                                                  seq_len(x$G))]))
  cat("  observations per component (most probable):",
      paste(names(sizes), sizes, sep = ": ", collapse = ", "), "\n")
  cat(sprintf("  log-likelihood: %s\n", format(x$loglik, digits = 8)))
  invisible(x)
}

logLik.zorEM <- function(object, ...) {
  p <- if (is.null(object$parameters$mu)) NA_integer_ else nrow(object$parameters$mu)
  structure(object$loglik,
            df = mixture_parameters(object$model, object$G, p, object$noise, object$equal_pro),
            nobs = nrow(object$z), class = "logLik")
}

logLik.zor <- function(object, ...) {
  if (is.na(object$model)) {
    zor_stop("zor_no_fit", "no model could be fitted, so there is no log-likelihood")
  }
  logLik(object$fit)
}

nobs.zorEM <- function(object, ...) nrow(object$z)
nobs.zor <- function(object, ...) object$n

fitted.zorEM <- function(object, ...) hard_classification(object$z, object$noise)
fitted.zor <- function(object, ...) {
  if (is.na(object$model)) {
    zor_stop("zor_no_fit", "no model could be fitted, so there is no classification")
  }
  object$classification
}
