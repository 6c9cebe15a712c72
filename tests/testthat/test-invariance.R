# zor() gives the same clustering for the same data in other units or
# in another row order.

three_blobs <- function(n = 180, seed = 4) {
  set.seed(seed)
  k <- rep(1:3, length.out = n)
  centres <- rbind(c(0, 0, 0), c(4, 1, 0), c(1, 5, 2))
  centres[k, ] + matrix(rnorm(n * 3), n) %*% diag(c(1, 0.5, 2))
}

invariance_sets <- list(
  faithful = list(x = faithful_x),
  iris = list(x = iris_x),
  blobs = list(x = three_blobs(), G = 1:5),
  faithful_noise = list(x = faithful_x, G = 1:4, noise = TRUE),
  faithful_ei_start = list(x = faithful_x, G = 1:5, hc_model = "ei"),
  iris_diagonal = list(x = iris_x, G = 1:5, models = c("eei", "vei", "evi", "vvi")))

cluster_of <- function(set, x = set$x) {
  args <- list(x, verbose = FALSE)
  if (!is.null(set$G)) args$G <- set$G
  if (!is.null(set$noise)) args$noise <- set$noise
  if (!is.null(set$hc_model)) args$hc_model <- set$hc_model
  if (!is.null(set$models)) args$models <- set$models
  suppressWarnings(do.call(zor, args))
}

test_that("a change of units shifts every BIC by -2 n p log s and changes nothing else", {
  scales <- c(1e-9, 1e-4, 1 / 3, 3, 1e4, 1e9)
  for (name in names(invariance_sets)) {
    set <- invariance_sets[[name]]
    n <- nrow(set$x); p <- ncol(set$x)
    ref <- cluster_of(set)
    expect_false(is.na(ref$model))
    for (s in scales) {
      info <- sprintf("%s at scale %g", name, s)
      fit <- cluster_of(set, set$x * s)
      expect_identical(c(fit$model, fit$components), c(ref$model, ref$components), info = info)
      expect_identical(unname(fit$classification), unname(ref$classification), info = info)
      expect_identical(is.na(fit$bic), is.na(ref$bic), info = info)
      expect_equal(fit$bic + 2 * n * p * log(s), ref$bic, tolerance = 1e-8, info = info)
      expect_equal(fit$parameters$mu, ref$parameters$mu * s, tolerance = 1e-8, info = info)
      if (!is.null(ref$vinv)) expect_equal(fit$vinv, ref$vinv / s^p, tolerance = 1e-8, info = info)
      pred <- predict(fit)
      expect_identical(pred$status, "ok", info = info)
      expect_identical(unname(pred$classification), unname(ref$classification), info = info)
      expect_equal(pred$loglik, fit$loglik[as.character(fit$components), fit$model],
                   tolerance = 1e-10, info = info)
    }
  }
})

test_that("a power of two as the change of units gives identical fits", {
  x <- iris_x
  ref <- zor(x, verbose = FALSE)
  for (k in c(-30, 7)) {
    s <- 2^k
    fit <- zor(x * s, verbose = FALSE)
    expect_identical(fit$z, ref$z)
    expect_identical(fit$parameters$mu, ref$parameters$mu * s)
    expect_identical(fit$parameters$sigma, ref$parameters$sigma * s^2)
    expect_identical(fit$parameters$pro, ref$parameters$pro)
    # only the logarithm of the scale rounds
    expect_equal(fit$loglik + nrow(x) * ncol(x) * log(s), ref$loglik, tolerance = 1e-14)
  }
})

test_that("a noise density given in the units of the data follows them", {
  x <- faithful_x
  ref <- zor(x, G = 2:3, models = c("eee", "vvv"), noise = 1e-3, verbose = FALSE)
  fit <- zor(x * 10, G = 2:3, models = c("eee", "vvv"), noise = 1e-3 / 100,
                   verbose = FALSE)
  expect_equal(fit$bic + 4 * nrow(x) * log(10), ref$bic, tolerance = 1e-8)
  expect_identical(unname(fit$classification), unname(ref$classification))
})

test_that("the row order changes nothing but the order of the per-row results", {
  # iris has duplicated rows, whose merges tie in the agglomeration
  expect_gt(sum(duplicated(iris_x)), 0)
  set.seed(19)
  for (name in c("faithful", "iris", "blobs")) {
    x <- invariance_sets[[name]]$x
    ref <- suppressWarnings(zor(x, verbose = FALSE))
    for (k in 1:3) {
      o <- sample(nrow(x))
      fit <- suppressWarnings(zor(x[o, ], verbose = FALSE))
      info <- sprintf("%s, permutation %d", name, k)
      expect_identical(fit$bic, ref$bic, info = info)
      expect_identical(fit$reason, ref$reason, info = info)
      expect_identical(fit$parameters, ref$parameters, info = info)
      expect_identical(unname(fit$z), unname(ref$z[o, ]), info = info)
      expect_identical(unname(fit$classification), unname(ref$classification[o]), info = info)
    }
  }
})

test_that("the row order follows the values and the start data lie on the grid", {
  x <- rbind(c(2, 1), c(1, 3), c(1, 2), c(2, 1), c(-1, 5))
  o <- zor:::canonical_order(x)
  expect_identical(o, c(5L, 3L, 2L, 1L, 4L))
  frame <- zor:::invariant_frame(x)
  expect_identical(frame$x, x[o, ])
  expect_identical(frame$x[frame$rank, ], x)
  expect_equal(frame$fit * frame$scale, frame$x)
  # the global scale: the root mean square of the columns' median absolute
  # deviations
  expect_equal(frame$scale, sqrt(mean(apply(x, 2, mad)^2)))
  expect_equal(frame$column_fit * rep(apply(x[o, ], 2, mad), each = 5), frame$x)
  # the start data: each column standardised, on a grid of step 2^-20
  st <- frame$start
  expect_equal(colMeans(st), c(0, 0), tolerance = 1e-6)
  expect_equal(apply(st, 2, sd), c(1, 1), tolerance = 1e-6)
  expect_identical(st * 2^20, round(st * 2^20))
  # a column constant up to rounding is constant for the agglomeration
  flat <- zor:::start_data(cbind(faithful_x, 1 + (seq_len(272) %% 3) * 2^-52))
  expect_identical(unname(flat[, 3]), rep(0, 272))
  # a perturbation at rounding level vanishes on the grid
  expect_identical(zor:::start_data(faithful_x * 1e-9), zor:::start_data(faithful_x))
})

# log-likelihood of a diagonal or full-covariance mixture from its
# parameters in the units of the data, written out with dnorm/log_dnorm
direct_loglik <- function(x, fit, vinv = NULL) {
  p <- ncol(x)
  terms <- sapply(seq_len(fit$G), function(k) {
    S <- matrix(zor:::component_covariance(fit, k, p), p, p)
    mu <- fit$parameters$mu[, k]
    log_f <- if (all(S[upper.tri(S)] == 0)) {
      # a diagonal covariance: a product of univariate densities (solve()
      # would call variances 1e16 apart singular)
      rowSums(sapply(seq_len(p), function(j) dnorm(x[, j], mu[j], sqrt(S[j, j]), log = TRUE)))
    } else {
      log_dnorm(x, mu, S)
    }
    fit$parameters$pro[k] * exp(log_f)
  })
  terms <- matrix(terms, nrow(x))
  if (!is.null(vinv)) terms <- cbind(terms, fit$parameters$pro[fit$G + 1] * vinv)
  sum(log(rowSums(terms)))
}

test_that("variables on very different scales keep their resolution in the fits that can see them", {
  set.seed(4)
  x <- rbind(matrix(rnorm(400), 200), matrix(rnorm(400, 4), 200))
  x[, 2] <- x[, 2] * 1e8
  groups <- rep(1:2, each = 200)
  fit <- suppressWarnings(zor(x, verbose = FALSE))
  expect_identical(fit$components, 2L)
  expect_true(fit$model %in% c("eee", "vvv", "eei", "vei", "evi", "vvi"))
  agree <- table(fit$classification, groups)
  expect_gt(sum(diag(agree)) / 400, 0.97)
  # its log-likelihood is that of its parameters in the units of the data
  expect_equal(fit$loglik["2", fit$model], direct_loglik(x, fit$fit), tolerance = 1e-10)
  # no diagonal cell collapses
  expect_false(anyNA(fit$bic[, c("eei", "vvi", "eee", "vvv")]))
})

test_that("a change of units of one variable changes no diagonal, eee or vvv fit beyond rounding", {
  models <- c("eee", "vvv", "eei", "vei", "evi", "vvi")
  for (name in c("iris", "blobs")) {
    x0 <- invariance_sets[[name]]$x
    n <- nrow(x0)
    ref <- suppressWarnings(zor(x0, G = 1:5, models = models, verbose = FALSE))
    for (s in c(1e-7, 1 / 3, 4.5e5)) {
      x <- x0
      x[, 2] <- x[, 2] * s
      info <- sprintf("%s, column 2 times %g", name, s)
      fit <- suppressWarnings(zor(x, G = 1:5, models = models, verbose = FALSE))
      expect_identical(is.na(fit$bic), is.na(ref$bic), info = info)
      expect_equal(fit$bic + 2 * n * log(s), ref$bic, tolerance = 1e-8, info = info)
      expect_identical(c(fit$model, fit$components), c(ref$model, ref$components), info = info)
      expect_identical(unname(fit$classification), unname(ref$classification), info = info)
      expect_equal(fit$parameters$mu[2, ], ref$parameters$mu[2, ] * s, tolerance = 1e-8, info = info)
    }
  }
})

test_that("one gross outlier leaves the bulk of the data its resolution", {
  set.seed(3)
  x <- rbind(matrix(rnorm(200), 100), matrix(rnorm(200, 6), 100))
  x[1, ] <- 1e10
  groups <- rep(1:2, each = 100)
  # the agglomeration's data still tell the other 199 rows apart, and the
  # outlier sits at a bounded distance
  start <- zor:::start_data(x)
  expect_identical(nrow(unique(start[-1, ])), 199L)
  expect_lt(max(abs(start)), 50)
  fit <- suppressWarnings(zor(x, verbose = FALSE))
  expect_gte(fit$components, 2L)
  # every G has fits (the common-volume models also one with the outlier
  # as a component of its own)
  expect_true(all(rowSums(!is.na(fit$bic[-1, ])) >= 3))
  bulk <- table(fit$classification[-1], groups[-1])
  expect_identical(sum(apply(bulk, 2, max)), 199L)
  expect_equal(fit$loglik[as.character(fit$components), fit$model], direct_loglik(x, fit$fit),
               tolerance = 1e-10)
  # with noise too; its density is the reciprocal of the data region's
  # volume along the principal axes, the same for every model
  noisy <- suppressWarnings(zor(x, G = 1:3, noise = TRUE, verbose = FALSE))
  expect_false(is.na(noisy$model))
  expect_equal(noisy$vinv, 1 / prod(volume(x)$ranges), tolerance = 1e-8)
  for (model in c("ei", "eee", "evi")) {
    cell <- noisy$fits[[paste(model, 2)]]
    expect_equal(cell$loglik, direct_loglik(x, cell, noisy$vinv), tolerance = 1e-10, info = model)
  }
})

test_that("a noise density moves between coordinates by the product of the scales", {
  # a density for x / from is one for x / to times prod(to) / prod(from), a
  # single scale counting once per variable (NULL: the units of the data)
  p <- 3L
  column <- c(0.5, 4, 1e-3)
  volume <- function(s) if (is.null(s)) 1 else if (length(s) == 1L) s^p else prod(s)
  cases <- list(list(from = NULL, to = 2.5), list(from = 2.5, to = NULL),
                list(from = NULL, to = column), list(from = column, to = NULL),
                list(from = 2.5, to = column), list(from = column, to = 2.5))
  for (case in cases) {
    expect_equal(zor:::noise_density(0.2, p, case$from, case$to),
                 0.2 * volume(case$to) / volume(case$from), tolerance = 1e-14,
                 info = paste(deparse(case), collapse = ""))
  }
  # scales whose products underflow, with a ratio that does not
  expect_equal(zor:::noise_density(0.2, 4L, from = rep(1e-200, 4), to = 2e-200), 0.2 * 16,
               tolerance = 1e-12)
})
