# The posterior mode under the conjugate prior: where no closed form exists
# (eev, vev, vei) the M-step must match R's optim() on the log posterior
# written out here; the rare-value data of the issue fit every model; the
# prior follows the units of the data in zor().

# The log posterior the M-step maximises for fixed weights z: the expected
# complete-data log-likelihood plus the log prior (normal means; per
# component an inverse-Wishart density restricted to the model's set, or for
# a diagonal model each variance's inverse gamma IW_1(dof - p + 1, scale[j, j])).
log_posterior_given_z <- function(x, z, mu, sigma, hyper, diagonal = FALSE) {
  p <- ncol(x)
  total <- 0
  for (k in seq_len(ncol(z))) {
    s <- sigma[, , k]
    inv <- solve(s)
    logdet <- as.numeric(determinant(s)$modulus)
    covariance_prior <- if (diagonal) {
      sum(-(hyper$dof - p + 3) / 2 * log(diag(s)) - diag(hyper$scale) / (2 * diag(s)))
    } else {
      -0.5 * ((hyper$dof + p + 1) * logdet + sum(diag(inv %*% hyper$scale)))
    }
    total <- total + sum(z[, k] * log_dnorm(x, mu[, k], s)) + covariance_prior -
      0.5 * (logdet + hyper$shrink * drop(t(mu[, k] - hyper$mean) %*% inv %*% (mu[, k] - hyper$mean)))
  }
  total
}

rotation <- function(angles) {  # p = 3: three Givens rotations
  r <- diag(3)
  for (a in seq_along(angles)) {
    i <- c(1, 1, 2)[a]; j <- c(2, 3, 3)[a]
    g <- diag(3)
    g[c(i, j), c(i, j)] <- matrix(c(cos(angles[a]), sin(angles[a]), -sin(angles[a]), cos(angles[a])), 2)
    r <- r %*% g
  }
  r
}

test_that("the eev, vev and vei modes agree with optim() on the log posterior", {
  x <- iris_x[, 1:3]
  set.seed(3)
  z <- 0.8 * indicator(iris_class) + 0.2 * matrix(runif(450), 150)
  z <- z / rowSums(z)
  prior <- prior_control()
  for (model in c("eev", "vev", "vei")) {
    fit <- if (model == "eev") mstep(x, z, model, prior = prior) else
      mstep(x, z, model, prior = prior, tol = 1e-14, maxi = 10000L)
    hyper <- fit$prior
    G <- 3L; p <- 3L
    nk <- colSums(z)
    ybar <- t(z) %*% x / nk
    mu <- t((nk * ybar + hyper$shrink * matrix(hyper$mean, G, p, byrow = TRUE)) / (nk + hyper$shrink))
    expect_equal(unname(fit$mu), unname(mu), tolerance = 1e-12)
    # covariances from free parameters: log volumes, log shape (p - 1, det 1), angles
    covariances <- function(theta) {
      volumes <- exp(theta[seq_len(if (model == "eev") 1 else G)])
      theta <- theta[-seq_len(length(volumes))]
      shapes <- if (model == "vei" || model == "eev" || model == "vev") {
        a <- c(theta[1:2], -sum(theta[1:2]))
        matrix(exp(a), p, G)
      }
      theta <- theta[-(1:2)]
      array(vapply(seq_len(G), function(k) {
        d <- diag(volumes[min(k, length(volumes))] * shapes[, k])
        if (model == "vei") d else {
          r <- rotation(theta[3 * (k - 1) + 1:3])
          r %*% d %*% t(r)
        }
      }, matrix(0, p, p)), c(p, p, G))
    }
    objective <- function(theta) {  # a step far outside gives a large finite value
      value <- tryCatch(-log_posterior_given_z(x, z, mu, covariances(theta), hyper, model == "vei"),
                        error = function(e) 1e100)
      if (is.finite(value)) value else 1e100
    }
    start <- c(rep(log(0.2), if (model == "eev") 1 else G), 0, 0, if (model != "vei") rep(0, 3 * G))
    best <- list(value = Inf)
    for (restart in 1:4) {  # the angles have local optima: a few random restarts
      s <- if (restart == 1) start else start + c(rep(0, length(start) - 3 * G * (model != "vei")),
                                               runif(3 * G * (model != "vei"), -pi, pi))
      run <- optim(s, objective, method = "BFGS", control = list(maxit = 5000, reltol = 1e-14))
      if (run$value < best$value) best <- run
    }
    fitted_sigma <- if (model == "vei") {
      vapply(1:G, function(k) diag(fit$sigmasq[, k]), matrix(0, p, p))
    } else fit$sigma
    at_mode <- log_posterior_given_z(x, z, fit$mu, array(fitted_sigma, c(p, p, G)), hyper, model == "vei")
    # the routine's mode is at least as high as optim's best, and equal to it
    # within optim's own accuracy
    expect_gte(at_mode, -best$value - 1e-7 * abs(best$value))
    expect_equal(at_mode, -best$value, tolerance = 1e-7)
  }
})

test_that("one rare value in a sparse column: every model with one component fits", {
  set.seed(1)
  x <- cbind(matrix(rnorm(2000 * 5), 2000), c(16, rep(0, 1999)))
  for (model in c("ei", "vi", "eee", "vvv", "eev", "vev", "eei", "vei", "evi", "vvi")) {
    fit <- em(x, matrix(1, 2000, 1), model, prior = TRUE)
    expect_identical(fit$status, "converged", info = model)
    expect_true(is.finite(fit$loglik) && fit$log_posterior > -Inf, info = model)
  }
})

test_that("a column constant over all the data gets a scale and does not collapse", {
  x <- cbind(iris_x, 2)
  fit <- em(x, indicator(iris_class), "vvv", prior = prior_control())
  expect_identical(fit$status, "converged")
  expect_true(all(apply(fit$parameters$sigma, 3, function(s) min(eigen(s)$values)) > 0))
  expect_equal(fit$prior$scale[5, 5], mean(diag(cov(iris_x))) / 3^(2 / 5))
})

test_that("zor() with the prior follows the units of the data and records the prior", {
  fit <- zor(iris_x, G = 1:3, models = c("vvv", "eei"), prior = TRUE, verbose = FALSE)
  big <- zor(iris_x * 1000, G = 1:3, models = c("vvv", "eei"), prior = TRUE, verbose = FALSE)
  expect_true(all(is.finite(fit$bic)))
  expect_equal(big$bic, fit$bic - 2 * 150 * 4 * log(1000), tolerance = 1e-9)
  expect_identical(c(big$model, big$components), c(fit$model, fit$components))
  expect_s3_class(fit$prior, "zor_prior")
  expect_equal(fit$fit$prior$mean, unname(colMeans(iris_x)), tolerance = 1e-12)
  # a given mean and scale in the data's units mean the same after a change of units
  given <- prior_control(mean = c(5, 3, 4, 1), scale = diag(0.2, 4))
  a <- zor(iris_x, G = 2, models = "vvv", prior = given, verbose = FALSE)
  b <- zor(iris_x * 10, G = 2, models = "vvv",
           prior = prior_control(mean = c(50, 30, 40, 10), scale = diag(20, 4)), verbose = FALSE)
  expect_equal(b$bic, a$bic - 2 * 150 * 4 * log(10), tolerance = 1e-9)
})

test_that("prior_control() checks its arguments by name", {
  expect_error(prior_control(shrink = 0), "'shrink'", class = "zor_error")
  expect_error(prior_control(dof = -1), "'dof'", class = "zor_error")
  expect_error(em(iris_x, indicator(iris_class), "vvi", prior = prior_control(dof = 2)), "'dof'",
               class = "zor_error")
  expect_error(prior_control(scale = matrix(c(1, 2, 2, 1), 2)), "'scale'", class = "zor_error")
  expect_error(em(iris_x, indicator(iris_class), "vvv", prior = "yes"), "'prior'", class = "zor_error")
  expect_error(em(iris_x, indicator(iris_class), "vvv", prior = prior_control(mean = 1:3)), "'mean'",
               class = "zor_error")
})
