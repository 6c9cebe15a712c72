# Adjusted Rand index of two labelings, from the contingency table.
adjusted_rand <- function(a, b) {
  tab <- table(a, b)
  pairs <- function(v) sum(v * (v - 1) / 2)
  index <- pairs(tab)
  rows <- pairs(rowSums(tab))
  cols <- pairs(colSums(tab))
  expected <- rows * cols / pairs(length(a))
  (index - expected) / ((rows + cols) / 2 - expected)
}

simulate_vvv <- function(n_each, seed) {
  set.seed(seed)
  means <- list(c(0, 0), c(8, 0), c(4, 8))
  covs <- list(matrix(c(1, 0.6, 0.6, 1), 2), matrix(c(2, -0.5, -0.5, 0.5), 2),
               matrix(c(0.5, 0, 0, 1.5), 2))
  x <- do.call(rbind, lapply(1:3, function(k) {
    sweep(matrix(rnorm(2 * n_each), n_each) %*% chol(covs[[k]]), 2, means[[k]], "+")
  }))
  list(x = x, labels = rep(1:3, each = n_each))
}

test_that("a well separated three-component vvv mixture is recovered", {
  sim <- simulate_vvv(100, 1)
  fit <- cluster(sim$x, G = 1:5, verbose = FALSE)
  expect_s3_class(fit, "zorCluster")
  expect_equal(fit$components, 3L)
  expect_gt(adjusted_rand(fit$classification, sim$labels), 0.95)
  expect_equal(dim(fit$bic), c(5L, 6L))
  expect_true(all(fit$uncertainty >= 0 & fit$uncertainty <= 1))
  # BIC is 2 loglik - (free parameters) log n: vvv, G = 3, p = 2 has
  # 6 means, 2 proportions and 9 covariance values.
  expect_equal(fit$bic["3", "vvv"], 2 * fit$loglik["3", "vvv"] - 17 * log(300))
})

test_that("the choice on faithful does not depend on the order of the rows", {
  x <- as.matrix(faithful)
  fit <- cluster(x, G = 1:5, verbose = FALSE)
  set.seed(2)
  perm <- sample(nrow(x))
  refit <- cluster(x[perm, ], G = 1:5, verbose = FALSE)
  expect_equal(refit$model, fit$model)
  expect_equal(refit$components, fit$components)
  expect_equal(max(refit$bic, na.rm = TRUE), max(fit$bic, na.rm = TRUE), tolerance = 1e-6)
})

test_that("degenerate data give reasons instead of errors", {
  # four distinct points, each observed ten times: a component on one of
  # them has no spread
  corners <- rbind(c(0, 0), c(1, 0), c(0, 1), c(1, 1.5))
  dup <- corners[rep(1:4, each = 10), ]
  fit <- cluster(dup, G = 1:5, verbose = FALSE)
  expect_s3_class(fit, "zorCluster")
  expect_true(any(is.na(fit$bic)))
  expect_true(all(nzchar(fit$reason[is.na(fit$bic)])))

  constant <- cbind(as.matrix(faithful)[1:60, ], 5)
  fit <- cluster(constant, G = 1:3, models = c("ei", "vvv"), verbose = FALSE)
  expect_true(all(is.na(fit$bic[, "vvv"])))
  expect_false(all(is.na(fit$bic[, "ei"])))

  wide <- matrix(rnorm(12), 3, 4)
  fit <- cluster(wide, G = 1:2, verbose = FALSE)
  expect_s3_class(fit, "zorCluster")
  expect_true(all(is.na(fit$bic[, c("eee", "vvv")])))

  # nothing fits two copies of one point: a result that says why
  expect_warning(none <- cluster(matrix(1, 2, 2), G = 1, models = "vvv", verbose = FALSE),
                 "no model could be fitted")
  expect_true(is.na(none$model))
  expect_output(print(summary(none)), "fits without a BIC")
})

test_that("a noise component takes the outlying observations", {
  sim <- simulate_vvv(60, 3)
  set.seed(4)
  outliers <- cbind(runif(15, -10, 20), runif(15, -10, 20))
  x <- rbind(sim$x, outliers)
  fit <- cluster(x, G = 2:4, models = c("vvv", "eee"), noise = TRUE, verbose = FALSE)
  expect_true(fit$noise)
  expect_equal(fit$Vinv, 1 / prod(volume(x)$ranges))
  expect_equal(ncol(fit$z), fit$components + 1L)
  expect_gt(mean(fit$classification[181:195] == 0), 0.5)
})

test_that("cluster() rejects bad arguments with clear messages", {
  x <- as.matrix(faithful)
  expect_error(cluster(x, G = 0), "'G' must be whole numbers")
  expect_error(cluster(x, G = 1.5), "'G' must be whole numbers")
  expect_error(cluster(x, models = "xyz"), "'models' contains \"xyz\"")
  expect_error(cluster(x, noise = -1), "Vinv|noise")
  expect_error(cluster(x, verbose = NA), "verbose")
  expect_error(cluster("a"), "x")
})

test_that("print, summary and plots work", {
  fit <- cluster(as.matrix(faithful), G = 1:3, verbose = FALSE)
  expect_output(print(fit), "best: model")
  expect_output(print(summary(fit)), "cluster sizes")
  file <- tempfile(fileext = ".png")
  grDevices::png(file)
  plot(fit, "BIC")
  plot(fit, "classification")
  grDevices::dev.off()
  expect_gt(file.size(file), 0)
  iris_fit <- cluster(as.matrix(iris[, 1:4]), G = 2:3, models = c("vvv", "eee"), verbose = FALSE)
  grDevices::png(file)
  plot(iris_fit, "classification")
  grDevices::dev.off()
  expect_gt(file.size(file), 0)
})
