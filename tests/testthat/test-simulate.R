# simulate(): draws from the fitted mixture, checked by refitting them.
#
# Tolerance: with N = 20000 rows the refitted proportions, means and
# covariances are close to normal around the parameters that generated the
# data, with standard errors of about sqrt(pro (1 - pro) / N),
# sqrt(S_jj / N_k) and sqrt((S_ii S_jj + S_ij^2) / N_k) (the sample moments
# of each component; the components chosen here overlap little, so the
# unknown labels add little). Each value is allowed 5 standard errors: a
# correct simulation fails that with probability below 1e-5 per value,
# while the usual faults (a transposed covariance factor, proportions
# attached to the wrong component, a noise box in the wrong place) move
# the estimates by tens of standard errors.

# The refitted components in the order of the true ones: each true mean's
# nearest refitted mean, in units of the true spread.
match_components <- function(mu, refit_mu, sigma) {
  spread <- sqrt(diag(matrix(rowMeans(sigma, dims = 2L), nrow(mu))))
  vapply(seq_len(ncol(mu)), function(k) {
    which.min(colSums(((refit_mu - mu[, k]) / spread)^2))
  }, 1L)
}

test_that("refitting simulated data recovers the parameters within 5 standard errors", {
  set.seed(4)
  noisy <- rbind(faithful_x, cbind(runif(30, 1, 6), runif(30, 40, 100)))
  cases <- list(
    list(name = "vvv, two variables", x = faithful_x, model = "vvv", G = 2L, noise = FALSE),
    list(name = "vvi, one variable", x = faithful_x[, 1, drop = FALSE], model = "vvi", G = 2L,
         noise = FALSE),
    list(name = "eev with noise", x = noisy, model = "eev", G = 2L, noise = TRUE))
  N <- 20000
  for (case in cases) {
    fit <- zor(case$x, G = case$G, models = case$model, noise = case$noise, verbose = FALSE)
    sim <- simulate(fit, n = N, seed = 7)
    p <- ncol(case$x)
    expect_identical(names(sim), c(colnames(case$x), "component", "sim"), info = case$name)
    # the same noise density as the fit, so that the refit has the same model
    refit <- zor(sim[seq_len(p)], G = case$G, models = case$model,
                 noise = if (case$noise) fit$vinv, verbose = FALSE)
    truth <- fit$parameters
    sigma <- array(vapply(seq_len(case$G), function(k) zor:::component_covariance(fit$fit, k, p),
                          numeric(p * p)), c(p, p, case$G))
    est <- array(vapply(seq_len(case$G), function(k) zor:::component_covariance(refit$fit, k, p),
                        numeric(p * p)), c(p, p, case$G))
    order <- match_components(truth$mu, refit$parameters$mu, sigma)
    expect_identical(sort(order), seq_len(case$G), info = case$name)
    pro <- refit$parameters$pro[c(order, if (case$noise) case$G + 1L)]
    expect_true(all(abs(pro - truth$pro) <= 5 * sqrt(truth$pro * (1 - truth$pro) / N)),
                info = case$name)
    for (k in seq_len(case$G)) {
      Nk <- N * truth$pro[k]
      S <- sigma[, , k]
      mu_se <- sqrt(diag(S) / Nk)
      expect_true(all(abs(refit$parameters$mu[, order[k]] - truth$mu[, k]) <= 5 * mu_se),
                  info = paste(case$name, k))
      cov_se <- sqrt((outer(diag(S), diag(S)) + S^2) / Nk)
      expect_true(all(abs(est[, , order[k]] - S) <= 5 * cov_se), info = paste(case$name, k))
    }
  }
})

test_that("simulated noise is uniform on the box along the data's principal axes", {
  set.seed(4)
  noisy <- rbind(faithful_x, cbind(runif(30, 1, 6), runif(30, 40, 100)))
  fit <- zor(noisy, G = 2, models = "vvv", noise = TRUE, verbose = FALSE)
  sim <- simulate(fit, n = 20000, seed = 3)
  noise <- as.matrix(sim[sim$component == 0L, 1:2])
  m <- nrow(noise)
  expect_lte(abs(m / 20000 - fit$parameters$pro[["noise"]]),
             5 * sqrt(fit$parameters$pro[["noise"]] / 20000))
  # the box: the data's extent along the principal axes of their scatter
  axes <- eigen(stats::cov(noisy), symmetric = TRUE)$vectors
  proj <- noisy %*% axes
  lo <- apply(proj, 2, min); hi <- apply(proj, 2, max)
  expect_close(prod(hi - lo), 1 / fit$vinv, 1e-8)
  u <- sweep(sweep(noise %*% axes, 2, lo), 2, hi - lo, "/")
  expect_true(all(u >= -1e-9 & u <= 1 + 1e-9))
  # uniform on [0, 1] along each axis: mean 1/2 (sd 1 / sqrt(12 m)), the
  # ends reached to within a few times 1 / m
  expect_true(all(abs(colMeans(u) - 0.5) <= 5 / sqrt(12 * m)))
  expect_true(all(apply(u, 2, min) < 10 / m & apply(u, 2, max) > 1 - 10 / m))
  # a noise density given as a number: the box grows to volume 1 / density
  given <- zor(noisy, G = 2, models = "vvv", noise = fit$vinv / 4, verbose = FALSE)
  far <- as.matrix(subset(simulate(given, n = 20000, seed = 3), component == 0L)[, 1:2])
  w <- sweep(far %*% axes, 2, (lo + hi) / 2) / rep((hi - lo) * 4^(1 / 2), each = nrow(far))
  expect_true(all(abs(w) <= 0.5 + 1e-9))
  expect_true(all(apply(abs(w), 2, max) > 0.5 - 10 / nrow(far)))
})

test_that("simulate() follows the stats conventions for nsim and seed", {
  fit <- zor(faithful_x, G = 2, models = "vvv", verbose = FALSE)
  set.seed(10)
  before <- .Random.seed
  three <- simulate(fit, nsim = 3, seed = 5)
  expect_identical(.Random.seed, before)
  expect_identical(nrow(three), 3L * 272L)
  expect_identical(unique(three$sim), 1:3)
  expect_true(all(three$component %in% 1:2))
  expect_identical(simulate(fit, nsim = 3, seed = 5), three)
  expect_false(identical(simulate(fit, seed = 6)[1:2], three[1:272, 1:2]))
  expect_identical(attr(three, "seed")[[1]], 5)
  # without a seed the result records the state it started from
  one <- simulate(fit, n = 10)
  assign(".Random.seed", attr(one, "seed"), envir = globalenv())
  expect_identical(simulate(fit, n = 10)[1:3], one[1:3])
  expect_error(simulate(fit, nsim = 0), "'nsim' must be", class = "zor_error")
  expect_error(simulate(fit, n = 2.5), "'n' must be", class = "zor_error")
  none <- suppressWarnings(zor(cbind(faithful_x, 5), G = 1:2, models = "vvv", verbose = FALSE))
  expect_error(simulate(none), class = "zor_no_fit")
})
