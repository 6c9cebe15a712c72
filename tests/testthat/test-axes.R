# The principal-axes models eve, vee, vve, evv from R: densities against
# normal densities computed here, one component as eee, the
# summary's volume, shape and orientation, the parameter count, and their
# place in zor().

log_dmvnorm <- function(x, mean, S) {
  R <- chol(S)
  d <- backsolve(R, t(x) - mean, transpose = TRUE)
  -0.5 * (colSums(d^2) + ncol(x) * log(2 * pi)) - sum(log(diag(R)))
}

test_that("the principal-axes E-steps are normal densities of their covariances", {
  x <- iris_x
  z <- indicator(iris_class) * 0.8 + 0.2 / 3
  for (model in c("eve", "vee", "vve", "evv")) {
    m <- mstep(x, z, model)
    expect_equal(m$status, "ok")
    dens <- sapply(1:3, function(k) m$pro[k] * exp(log_dmvnorm(x, m$mu[, k], m$sigma[, , k])))
    expect_equal(m$loglik, sum(log(rowSums(dens))), tolerance = 1e-10)
    e <- estep(x, model, mu = m$mu, sigma = m$sigma, pro = m$pro)
    expect_equal(e$loglik, m$loglik, tolerance = 1e-10)
    expect_equal(unname(e$z), dens / rowSums(dens), tolerance = 1e-10)
    expect_equal(estep(x, model, mu = m$mu, sigma = m$sigma, pro = m$pro, log_space = TRUE)$loglik,
                 m$loglik, tolerance = 1e-10)
  }
})

test_that("the M-steps keep their model's structure and lie between their neighbours", {
  x <- iris_x
  z <- indicator(iris_class) * 0.8 + 0.2 / 3
  fits <- lapply(stats::setNames(nm = c("eee", "eve", "vee", "vve", "evv", "eev", "vvv")),
                 function(model) mstep(x, z, model))
  # the complete-data objective, computed here from each fit's covariances
  Q <- sapply(fits, function(m) {
    sum(sapply(1:3, function(k) sum(z[, k] * (log(m$pro[k]) +
      log_dmvnorm(x, m$mu[, k], if (m$model == "eee") m$sigma else m$sigma[, , k])))))
  })
  slack <- 1e-8 * abs(Q[["vvv"]])
  expect_true(Q[["eee"]] <= Q[["eve"]] + slack && Q[["eve"]] <= Q[["vve"]] + slack)
  expect_true(Q[["eee"]] <= Q[["vee"]] + slack && Q[["vee"]] <= Q[["vve"]] + slack)
  expect_true(Q[["eev"]] <= Q[["evv"]] + slack && Q[["evv"]] <= Q[["vvv"]] + slack)
  dets <- function(m) sapply(1:3, function(k) det(m$sigma[, , k]))
  expect_equal(dets(fits$eve), rep(dets(fits$eve)[1], 3), tolerance = 1e-10)
  expect_equal(dets(fits$evv), rep(dets(fits$evv)[1], 3), tolerance = 1e-10)
  S <- fits$vee$sigma
  expect_equal(S[, , 2] / S[1, 1, 2], S[, , 1] / S[1, 1, 1], tolerance = 1e-10)
  S <- fits$vve$sigma
  expect_equal(S[, , 1] %*% S[, , 3], S[, , 3] %*% S[, , 1], tolerance = 1e-10)
})

test_that("one component of each principal-axes model is eee", {
  x <- iris_x
  z <- matrix(1, nrow(x), 1)
  eee <- em(x, z, "eee")
  for (model in c("eve", "vee", "vve", "evv")) {
    m <- em(x, z, model)
    expect_equal(m$loglik, eee$loglik, tolerance = 1e-10)
    expect_equal(unname(m$parameters$sigma[, , 1]), unname(eee$parameters$sigma),
                 tolerance = 1e-10)
  }
})

test_that("EM for the principal-axes models: logLik's df, summary, prediction", {
  x <- iris_x
  z <- indicator(iris_class) * 0.8 + 0.2 / 3
  p <- 4; G <- 3
  df <- c(eve = 1 + G * (p - 1) + p * (p - 1) / 2, vee = G + (p - 1) + p * (p - 1) / 2,
          vve = G + G * (p - 1) + p * (p - 1) / 2, evv = 1 + G * (p - 1) + G * p * (p - 1) / 2)
  for (model in names(df)) {
    fit <- zor(x, G = G, models = model)
    expect_equal(attr(logLik(fit), "df"), df[[model]] + G * p + G - 1)
    L <- logLik(fit)
    expect_equal(fit$bic[[1]], 2 * as.numeric(L) - attr(L, "df") * log(nrow(x)), tolerance = 1e-12)
    text <- paste(capture.output(print(summary(fit))), collapse = "\n")
    expect_match(text, "volume")
    expect_match(text, "shape")
    expect_match(text, "orientation")
    pr <- predict(fit, x[1:5, ])
    expect_equal(unname(pr$z), unname(fit$z[1:5, ]), tolerance = 1e-8)
  }
})

test_that("zor() fits all fourteen models by default", {
  fit <- zor(iris_x, G = 1:3)
  expect_setequal(colnames(fit$bic),
                  c("ei", "vi", "eee", "vvv", "eev", "vev", "eei", "vei", "evi", "vvi",
                    "eve", "vee", "vve", "evv"))
  expect_true(all(is.finite(fit$bic[, c("eve", "vee", "vve", "evv")])))
})
