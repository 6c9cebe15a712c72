# The log-space E-steps and EM (log_space = TRUE) and their use in zor():
# expected values from log-densities by mahalanobis() and a log-sum-exp
# written out here, and from the closed form of the one-component fit.

all_models <- c("ei", "vi", "eee", "vvv", "eev", "vev", "eei", "vei", "evi", "vvi")

log_sum_exp <- function(l) {
  top <- apply(l, 1, max)
  top + log(rowSums(exp(l - top)))
}

# log-likelihood and probabilities of a mixture from log-densities
log_mixture <- function(x, mu, sigma, pro, vinv = NULL) {
  G <- ncol(mu)
  l <- sapply(seq_len(G), function(k) log(pro[k]) + log_dnorm(x, mu[, k], sigma[, , k]))
  l <- matrix(l, nrow(x))
  if (!is.null(vinv)) l <- cbind(l, log(pro[G + 1] * vinv))
  total <- log_sum_exp(l)
  list(loglik = sum(total), z = exp(l - total))
}

test_that("the log-space E-step gives the log-likelihood far below exp's range", {
  x <- matrix(c(0, 0.5, -0.3, 38.7))
  args <- list(x, "ei", mu = matrix(c(0, 1), 1), sigmasq = 1, pro = c(0.5, 0.5))
  expect_warning(plain <- do.call(estep, args), class = "zor_warning")
  expect_true(is.na(plain$loglik))
  out <- do.call(estep, c(args, log_space = TRUE))
  l <- cbind(log(0.5) + dnorm(x, 0, 1, log = TRUE), log(0.5) + dnorm(x, 1, 1, log = TRUE))
  expect_identical(out$status, "ok")
  expect_true(out$log_space)
  expect_close(out$loglik, sum(log_sum_exp(l)))
  expect_equal(round(out$loglik, 3), -715.725)
  expect_equal(out$z[4, ], c(`1` = 0, `2` = 1), tolerance = 1e-15)
})

test_that("every model's log-space E-step matches the log-sum-exp beyond the range of doubles", {
  # one row 40 units from both means (log-densities near -1600), and
  # variances of 1e-40 on 20 variables (densities near e^+900)
  far <- list(x = rbind(c(0.1, 0.3), c(0.9, 1.2), c(-0.2, -0.1), c(40, 40)),
              mu = cbind(c(0, 0), c(1, 1)), v = 1)
  p <- 20
  tight <- list(x = rbind(rep(1e-21, p), rep(3e-20, p), rep(-1e-21, p), rep(2.9e-20, p)),
                mu = cbind(rep(0, p), rep(3e-20, p)), v = 1e-40)
  for (case in list(far, tight)) {
    p <- ncol(case$x)
    sigma <- array(diag(case$v, p), c(p, p, 2))
    for (model in all_models) {
      for (noise in c(FALSE, TRUE)) {
        pro <- if (noise) c(0.27, 0.63, 0.1) else c(0.3, 0.7)
        vinv <- if (noise) 1e-3
        par <- switch(model, ei = list(sigmasq = case$v), vi = list(sigmasq = c(case$v, case$v)),
                      eee = list(sigma = sigma[, , 1]),
                      vvv = , eev = , vev = list(sigma = sigma),
                      list(sigmasq = matrix(case$v, p, 2)))
        # no bound: the default (machine epsilon) would reject variances of 1e-40
        eps <- if (model %in% c("eev", "vev")) c(0, 0) else 0
        out <- do.call(estep, c(list(case$x, model, mu = case$mu, pro = pro, vinv = vinv,
                                     eps = eps, log_space = TRUE), par))
        ref <- log_mixture(case$x, case$mu, sigma, pro, vinv)
        info <- sprintf("%s noise=%s p=%d", model, noise, p)
        expect_identical(out$status, "ok", info = info)
        expect_close(out$loglik, ref$loglik, tol = 1e-12)
        expect_equal(unname(out$z), ref$z, tolerance = 1e-12, info = info)
      }
    }
  }
})

# One rare value in a column of zeros (the case of issue 30).
rare_value_data <- function() {
  set.seed(1)
  cbind(matrix(rnorm(2000 * 5), 2000), c(16, rep(0, 1999)))
}

test_that("every one-component fit holds a rare value in log space, at the closed form", {
  x <- rare_value_data()
  n <- nrow(x); p <- ncol(x)
  S <- stats::cov(x) * (n - 1) / n
  closed <- c(full = -n / 2 * (p * log(2 * pi) + as.numeric(determinant(S)$modulus) + p),
              diagonal = -n / 2 * (p * log(2 * pi) + sum(log(diag(S))) + p),
              spherical = -n * p / 2 * (log(2 * pi) + log(sum(diag(S)) / p) + 1))
  for (model in all_models) {
    fit <- em(x, matrix(1, n, 1), model, log_space = TRUE)
    kind <- if (model %in% c("ei", "vi")) "spherical" else
      if (model %in% c("eei", "vei", "evi", "vvi")) "diagonal" else "full"
    expect_identical(fit$status, "converged", info = model)
    expect_true(fit$log_space)
    expect_close(fit$loglik, closed[[kind]], tol = 1e-10)
  }
  # the plain sums break down on the same fit
  expect_warning(plain <- em(x, matrix(1, n, 1), "vvv"), class = "zor_breakdown")
  expect_true(is.na(plain$loglik))
})

test_that("EM in log space converges with an outlier between two far groups", {
  set.seed(30)
  x <- matrix(c(rnorm(20000), rnorm(20000, 100), 50))
  cls <- c(rep(1L, 20000), rep(2L, 20000), 1L)
  for (model in c("ei", "vi", "vvv", "vvi")) {
    expect_warning(plain <- em(x, indicator(cls), model), class = "zor_breakdown")
    fit <- em(x, indicator(cls), model, log_space = TRUE)
    expect_identical(fit$status, "converged", info = model)
    expect_lt(fit$iterations, 10)
    expect_equal(unname(rowSums(fit$z)), rep(1, nrow(x)), tolerance = 1e-14)
  }
})

test_that("zor() fits in log space, or repeats there the fits that break down, and records which", {
  x <- rare_value_data()
  models <- c("vi", "vvv", "vvi")
  fit <- suppressWarnings(zor(x, G = 1:2, models = models, verbose = FALSE))
  expect_true(all(is.finite(fit$bic["1", ])))
  expect_true(all(fit$log_space[!is.na(fit$bic)]))
  plain <- suppressWarnings(zor(x, G = 1:2, models = models, verbose = FALSE, log_space = FALSE))
  expect_true(all(is.na(plain$bic["1", c("vvv", "vvi")])))
  expect_false(any(plain$log_space, na.rm = TRUE))
  repeated <- suppressWarnings(zor(x, G = 1:2, models = models, verbose = FALSE, log_space = NA))
  expect_identical(repeated$log_space["1", ], c(vi = FALSE, vvv = TRUE, vvi = TRUE))
  expect_equal(repeated$bic["1", ], fit$bic["1", ], tolerance = 1e-12)
  # data that need no repeat: NA gives the plain fits bit for bit, the
  # default the same fits to rounding
  a <- zor(faithful_x, G = 1:3, models = c("ei", "vvv"), verbose = FALSE, log_space = NA)
  b <- zor(faithful_x, G = 1:3, models = c("ei", "vvv"), verbose = FALSE, log_space = FALSE)
  expect_identical(a$bic, b$bic)
  expect_false(any(a$log_space))
  d <- zor(faithful_x, G = 1:3, models = c("ei", "vvv"), verbose = FALSE)
  expect_true(all(d$log_space))
  expect_equal(d$bic, a$bic, tolerance = 1e-12)
})

test_that("log_space is checked", {
  expect_error(estep(faithful_x, "ei", mu = matrix(0, 2, 1), sigmasq = 1, pro = 1,
                     log_space = NA), "log_space", class = "zor_error")
  expect_error(em(faithful_x, matrix(1, 272, 1), "ei", log_space = "yes"), "log_space",
               class = "zor_error")
  expect_error(zor(faithful_x, log_space = 1), "log_space", class = "zor_error")
})
