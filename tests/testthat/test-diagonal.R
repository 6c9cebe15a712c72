# The diagonal models eei, vei, evi, vvi from R: densities against products
# of dnorm, M-steps against weighted variances computed here, and their place
# in zor().

# log density of every row under independent normals: a product of dnorm
log_dnorm_diagonal <- function(x, mean, variances) {
  rowSums(sapply(seq_len(ncol(x)), function(j) {
    stats::dnorm(x[, j], mean[j], sqrt(variances[j]), log = TRUE)
  }))
}

weighted_fit <- function(x, z) {
  s <- colSums(z)
  mu <- sapply(seq_len(ncol(z)), function(k) colSums(z[, k] * x) / s[k])
  W <- sapply(seq_len(ncol(z)), function(k) colSums(z[, k] * sweep(x, 2, mu[, k])^2))
  list(s = s, mu = mu, W = W)
}

test_that("the diagonal E-steps are products of univariate normal densities", {
  x <- iris_x
  mu <- sapply(1:3, function(k) colMeans(x[iris_class == k, ]))
  v <- sapply(1:3, function(k) apply(x[iris_class == k, ], 2, var))
  pro <- c(0.2, 0.3, 0.5)
  dens <- sapply(1:3, function(k) pro[k] * exp(log_dnorm_diagonal(x, mu[, k], v[, k])))
  for (model in c("eei", "vei", "evi", "vvi")) {
    e <- estep(x, model, mu = mu, sigmasq = v, pro = pro)
    expect_equal(e$loglik, sum(log(rowSums(dens))), tolerance = 1e-10)
    expect_equal(unname(e$z), dens / rowSums(dens), tolerance = 1e-10)
  }
  shared <- estep(x, "eei", mu = mu, sigmasq = v[, 1], pro = pro)
  d1 <- sapply(1:3, function(k) pro[k] * exp(log_dnorm_diagonal(x, mu[, k], v[, 1])))
  expect_equal(shared$loglik, sum(log(rowSums(d1))), tolerance = 1e-10)
  expect_error(estep(x, "vvi", mu = mu, sigmasq = v[, 1:2], pro = pro), "sigmasq")
})

test_that("the diagonal M-steps give the weighted variances of each model", {
  x <- iris_x
  z <- indicator(iris_class) * 0.8 + 0.2 / 3
  w <- weighted_fit(x, z)
  S <- sum(w$s)
  d <- apply(w$W, 2, function(v) prod(v)^(1 / 4))
  expected <- list(
    vvi = sweep(w$W, 2, w$s, "/"),
    eei = matrix(rowSums(w$W) / S, 4, 3),
    evi = sweep(w$W, 2, d, "/") * sum(d) / S)
  for (model in names(expected)) {
    m <- mstep(x, z, model)
    expect_equal(m$mu, w$mu, tolerance = 1e-12, ignore_attr = TRUE)
    expect_equal(m$sigmasq, expected[[model]], tolerance = 1e-12, ignore_attr = TRUE)
    expect_equal(unname(m$pro), w$s / nrow(x), tolerance = 1e-12)
    L <- sum(log(rowSums(sapply(1:3, function(k) {
      m$pro[k] * exp(log_dnorm_diagonal(x, m$mu[, k], m$sigmasq[, k]))
    }))))
    expect_equal(m$loglik, L, tolerance = 1e-10)
  }
  # vei: its likelihood equations, lambda_k = tr(W_k / A) / (p s_k) and A
  # proportional to sum_k W_k / lambda_k with det A = 1
  m <- mstep(x, z, "vei", tol = 0, maxi = 1000L)
  A <- m$shape
  expect_equal(prod(A), 1, tolerance = 1e-12)
  expect_equal(unname(m$scale), colSums(w$W / A) / (4 * w$s), tolerance = 1e-9)
  B <- rowSums(sweep(w$W, 2, m$scale, "/"))
  expect_equal(A, B / prod(B)^(1 / 4), tolerance = 1e-9, ignore_attr = TRUE)
  expect_equal(m$sigmasq, outer(A, m$scale), tolerance = 1e-12, ignore_attr = TRUE)
  expect_gt(m$inner$iterations, 0)
})

test_that("a diagonal M-step fails at a zero variance of its model only", {
  x <- cbind(a = c(1, 2, 3, 4, 10, 11, 12, 13), b = c(5, 5, 5, 5, 1, 2, 4, 3))
  z <- indicator(rep(1:2, each = 4))
  for (model in c("vvi", "evi")) {
    expect_warning(m <- mstep(x, z, model), class = "zor_small_variance")
    expect_true(is.na(m$loglik))
  }
  # a shared shape or a pooled variance keeps every variance positive
  for (model in c("eei", "vei")) expect_true(is.finite(mstep(x, z, model)$loglik))
})

test_that("EM for the diagonal models: a fixed point of its M-step, p = 1 as vi", {
  x <- iris_x
  z <- indicator(iris_class)
  for (model in c("eei", "vei", "evi", "vvi")) {
    fit <- em(x, z, model, tol = 1e-10)
    expect_true(fit$converged)
    again <- mstep(x, fit$z, model)
    expect_equal(again$loglik, fit$loglik, tolerance = 1e-12)
  }
  x1 <- x[, 1, drop = FALSE]
  expect_equal(em(x1, z, "vvi")$loglik, em(x1, z, "vi")$loglik, tolerance = 1e-8)
  expect_equal(em(x1, z, "eei")$loglik, em(x1, z, "ei")$loglik, tolerance = 1e-8)
})

test_that("the single-component diagonal fit and predict", {
  x <- iris_x
  one <- onecomponent(x, "vvi")
  v <- colMeans(sweep(x, 2, colMeans(x))^2)
  expect_equal(as.vector(one$sigmasq), unname(v), tolerance = 1e-12)
  expect_equal(one$loglik, sum(log_dnorm_diagonal(x, colMeans(x), v)), tolerance = 1e-10)
})

test_that("zor chooses among fourteen models, with the diagonal parameter counts", {
  set.seed(3)
  x <- rbind(cbind(rnorm(60, 0, 1), rnorm(60, 0, 0.1)), cbind(rnorm(60, 5, 1), rnorm(60, 3, 0.1)))
  fit <- zor(x, G = 1:3, verbose = FALSE)
  expect_setequal(fit$models, c("ei", "vi", "eee", "vvv", "eev", "vev", "eei", "vei", "evi", "vvi",
                                "eve", "vee", "vve", "evv"))
  expect_true(fit$model %in% c("eei", "vei", "evi", "vvi", "eee", "vvv", "eev", "vev"))
  p <- 2; G <- 3
  k <- c(eei = p, vei = G + p - 1, evi = 1 + G * (p - 1), vvi = G * p) + G * p + G - 1
  for (model in names(k)) {
    expect_equal(fit$bic["3", model], 2 * fit$loglik["3", model] - k[[model]] * log(nrow(x)),
                 tolerance = 1e-10)
  }
  expect_equal(predict(fit, x[1:5, ])$classification, fit$classification[1:5],
               ignore_attr = TRUE)
})
