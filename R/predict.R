# predict(), logLik(), nobs() and fitted() for EM fits and clustering results.

# New data for a fit: the same variables, matched by name when both the fit
# and the new data name them (so a data frame may hold them in another order
# or hold more columns), by position otherwise.
check_newdata <- function(newdata, vars, p) {
  x <- check_data(newdata, "newdata")
  given <- colnames(x)
  if (!is.null(vars) && !is.null(given)) {
    missing <- setdiff(vars, given)
    if (length(missing)) {
      fail("'newdata' lacks the variable%s %s of the fit", if (length(missing) == 1L) "" else "s",
           paste(sQuote(missing, FALSE), collapse = ", "))
    }
    return(x[, vars, drop = FALSE])
  }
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

# Log of the mixture density at each row of x: the log-sum over components of
# log proportion + log normal density (shifted by the row's largest term so
# that nothing underflows), with the noise component's density vinv.
mixture_log_density <- function(fit, x) {
  par <- fit$parameters
  sigma <- component_covariances(fit)
  terms <- vapply(seq_len(fit$G), function(k) {
    log(par$pro[k]) + log_normal_density(x, par$mu[, k], sigma[, , k])
  }, numeric(nrow(x)))
  terms <- matrix(terms, nrow(x))
  if (fit$noise) terms <- cbind(terms, log(par$pro[fit$G + 1L]) + log(fit$vinv))
  top <- apply(terms, 1L, max)
  top + log(rowSums(exp(terms - top)))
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
  colnames(x) <- vars
  scaled <- prediction_frame(object, x)
  out <- fitted_estep(scaled$fit, scaled$x)
  logdens <- mixture_log_density(scaled$fit, scaled$x) + scaled$shift
  structure(list(z = out$z, classification = hard_classification(out$z, object$noise),
                 logdens = stats::setNames(logdens, rownames(x)),
                 loglik = out$loglik + nrow(x) * scaled$shift,
                 status = out$status, model = object$model, G = object$G,
                 noise = object$noise),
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
