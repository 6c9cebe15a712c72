# Shared fixtures and independent reference computations for the tests.

faithful_x <- as.matrix(datasets::faithful)
iris_x <- as.matrix(datasets::iris[, 1:4])
iris_class <- as.integer(datasets::iris$Species)

indicator <- function(cls, G = max(cls)) {
  z <- matrix(0, length(cls), G)
  z[cbind(seq_along(cls), cls)] <- 1
  z
}

# log of the multivariate normal density of every row of x
log_dnorm <- function(x, mean, sigma) {
  p <- ncol(x)
  -0.5 * (stats::mahalanobis(x, mean, sigma) + p * log(2 * pi) +
            as.numeric(determinant(sigma, logarithm = TRUE)$modulus))
}

# Mixture log-likelihood and conditional probabilities; the library uses a
# literal for log(2 pi) two units in the last place below the correctly
# rounded value, so comparisons allow a relative 1e-10.
mixture <- function(x, mu, sigma, pro, vinv = NULL) {
  G <- ncol(mu)
  dens <- sapply(seq_len(G), function(k) pro[k] * exp(log_dnorm(x, mu[, k], sigma[, , k])))
  dens <- matrix(dens, nrow(x))
  if (!is.null(vinv)) dens <- cbind(dens, pro[G + 1] * vinv)
  tot <- rowSums(dens)
  list(loglik = sum(log(tot)), z = dens / tot)
}

expect_close <- function(object, expected, tol = 1e-10) {
  expect_equal(unname(object), unname(expected), tolerance = tol)
}

# Within-group ML covariances and means of a hard partition
group_stats <- function(x, cls) {
  G <- max(cls)
  p <- ncol(x)
  mu <- sapply(seq_len(G), function(k) colMeans(x[cls == k, , drop = FALSE]))
  sigma <- array(0, c(p, p, G))
  for (k in seq_len(G)) {
    sigma[, , k] <- stats::cov.wt(x[cls == k, , drop = FALSE], method = "ML")$cov
  }
  list(mu = matrix(mu, p), sigma = sigma, n = tabulate(cls, G))
}
