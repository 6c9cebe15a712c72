x <- faithful_x
n <- nrow(x); p <- ncol(x)
start <- indicator(ifelse(x[, "waiting"] > 70, 2L, 1L))

covariances <- function(fit, G) {
  par <- fit$parameters
  switch(fit$model,
         ei = array(diag(par$sigmasq, p), c(p, p, G)),
         vi = array(unlist(lapply(par$sigmasq, function(s) diag(s, p))), c(p, p, G)),
         eee = array(par$sigma, c(p, p, G)),
         par$sigma)
}

test_that("EM fits reach a fixed point of the E-step computed in R", {
  vinv <- volume(x)$vinv
  for (model in c("ei", "vi", "eee", "vvv", "eev", "vev")) {
    for (noise in c(FALSE, TRUE)) {
      z0 <- if (noise) cbind(start * 0.95, 0.05) else start
      fit <- em(x, z0, model, vinv = if (noise) vinv, tol = 1e-12, maxi = 5000)
      info <- sprintf("%s noise=%s", model, noise)
      expect_true(fit$converged, info = info)
      expect_identical(fit$status, "converged", info = info)
      ref <- mixture(x, fit$parameters$mu, covariances(fit, 2L), fit$parameters$pro,
                     if (noise) vinv)
      # loglik of the parameters of the final M-step, computed in R
      expect_close(fit$loglik, ref$loglik, 1e-10)
      # at convergence one more E-step changes z only by the tolerance
      expect_close(fit$z, ref$z, 1e-6)
      expect_identical(dim(fit$z), c(n, 2L + noise))
    }
  }
})

test_that("the documented start works: em() on faithful under vvv", {
  fit <- em(as.matrix(datasets::faithful), z = start, model = "vvv")
  expect_s3_class(fit, "zorEM")
  expect_true(fit$converged)
  expect_output(print(fit), "model \"vvv\", 2 components")
  expect_close(sum(fit$parameters$pro), 1, 1e-12)
  expect_identical(dimnames(fit$parameters$sigma)[[1]], colnames(x))
})

test_that("EM reports a degenerate start and the iteration limit as warnings", {
  z <- indicator(c(2L, rep(1L, n - 1)))  # a component with one observation
  expect_warning(fit <- em(x, z, "vvv", eps = 1e-10), "degenerated")
  expect_false(fit$converged)
  expect_true(is.na(fit$loglik))
  expect_close(fit$z, z)
  expect_warning(fit <- em(x, start, "vvv", maxi = 1), "iteration limit")
  expect_identical(fit$iterations, 1L)
  expect_false(fit$converged)
})

test_that("an EM whose arithmetic breaks down says so instead of returning NaN as a fit", {
  # every observation on its component mean: a zero variance, and with
  # eps = 0 nothing stops the division by it
  twopoints <- rbind(matrix(0, 5, 2), matrix(1, 5, 2))
  z <- indicator(rep(1:2, each = 5))
  expect_warning(fit <- em(twopoints, z, "ei", eps = 0), "broke down")
  expect_false(fit$converged)
  expect_true(is.na(fit$loglik))
})

test_that("em() rejects bad controls", {
  expect_error(em(x, start, "vvv", maxi = 0), "'maxi' must allow at least one EM iteration")
  expect_error(em(x, start, "vvv", tol = -1), "'tol' must not be less than 0")
  expect_error(em(x, start, "vvv", tol = c(1e-5, 1e-5)), "'tol' must be a finite number")
  expect_error(em(x, start, "vev", maxi = c(10, 10, 10)), "'maxi' must be 2 whole numbers")
  expect_error(em(x, start, "eev", eps = 0), "'eps' must be a vector of 2 finite numbers")
  expect_error(em(x, start[, 1, drop = FALSE] * 0, "vvv"), "zero total weight")
  expect_error(em(x, start[, 1, drop = FALSE], "vvv", vinv = 0.1), "plus the noise column")
})

test_that("ei fits with a negative eps carry the variance the iteration used", {
  ei_cov <- function(s) array(diag(s, p), c(p, p, 2L))
  # Without noise the iteration clamps a negative eps to 0: no floor, and
  # the log-likelihood is that of the unfloored variance.
  fit <- em(x, start, "ei", eps = -100)
  par <- fit$parameters
  expect_true(fit$converged)
  expect_lt(par$sigmasq, 100)
  expect_close(fit$loglik, mixture(x, par$mu, ei_cov(par$sigmasq), par$pro)$loglik, 1e-10)
  # With noise the iteration floors the variance at |eps| = 100, above the
  # estimate (about 16): the fit uses the floor, and its log-likelihood and
  # probabilities are those of the floored mixture.
  vinv <- volume(x)$vinv
  fit <- em(x, cbind(start * 0.9, 0.1), "ei", vinv = vinv, eps = -100)
  par <- fit$parameters
  expect_true(fit$converged)
  expect_identical(par$sigmasq, 100)
  # the means and proportions are the weighted ones of the returned z
  zw <- fit$z[, 1:2]
  expect_close(par$mu, t(t(crossprod(x, zw)) / colSums(zw)), 1e-12)
  expect_close(par$pro, colMeans(fit$z), 1e-12)
  ref <- mixture(x, par$mu, ei_cov(100), par$pro, vinv)
  expect_close(fit$loglik, ref$loglik, 1e-10)
})

test_that("a stop in the first M-step reports no relative change", {
  # bounds no model of these data can meet: each EM stops before its first
  # E-step and returns the start and the tolerance it was given
  bounds <- list(ei = 1e6, vi = 1e6, eee = 0.99, vvv = 0.99, eev = c(1e6, 0), vev = c(1e6, 0))
  for (model in names(bounds)) {
    expect_warning(fit <- em(x, start, model, eps = bounds[[model]], tol = 0.5), "degenerated",
                   info = model)
    expect_identical(fit$iterations, 1L, info = model)
    expect_identical(fit$change, NA_real_, info = model)
    expect_close(fit$z, start)
  }
})
