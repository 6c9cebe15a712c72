x <- iris_x
n <- nrow(x); p <- ncol(x)
xc <- sweep(x, 2, colMeans(x))
S <- stats::cov.wt(x, method = "ML")$cov

test_that("single-component fits agree with colMeans, cov.wt and the Gaussian log-likelihood", {
  for (model in c("ei", "eee", "eev")) {
    routine <- switch(model, ei = "onexi", eee = "onexxx", eev = "onexev")
    fit <- onecomponent(x, model)
    expect_identical(fit$status, "ok", info = model)
    expect_close(fit$mu, colMeans(x))
    if (model == "ei") {
      s2 <- sum(xc^2) / (n * p)
      expect_close(fit$sigmasq, s2)
      expect_close(fit$loglik, -(n * p / 2) * (log(2 * pi * s2) + 1))
    } else {
      expect_close(fit$sigma, S, 1e-10)
      expect_close(fit$loglik, -(n / 2) * (p * log(2 * pi) + log(det(S)) + p))
      expect_identical(dimnames(fit$sigma), list(colnames(x), colnames(x)))
    }
    if (model == "eev") {
      ev <- eigen(S, symmetric = TRUE)$values
      expect_close(fit$shape, ev / prod(ev)^(1 / p))
    }
  }
})

test_that("a singular single-component fit is a status, and too few rows an error", {
  same <- matrix(rep(c(2, 6, -4), each = 4), 4)  # 1/n exact: the variance is exactly 0
  expect_warning(fit <- onecomponent(same, "vi"), "variance is zero")
  expect_true(is.na(fit$loglik))
  expect_warning(fit <- onecomponent(same, "vvv"), "singular")
  expect_error(onecomponent(x[1:3, ], "vvv"), "needs at least as many observations")
  expect_error(onecomponent(x, "efv"), "'model' must be one of")
})
