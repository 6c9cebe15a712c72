# as.hclust(), summary() and the print methods of every result.

test_that("an ei tree from singletons becomes the hclust tree of Ward's criterion", {
  # data without ties, so that both trees make the same choices
  set.seed(11)
  x <- matrix(rnorm(240), 80, 3) + 4 * (seq_len(80) > 40)
  tree <- hc(x, "ei")
  h <- as.hclust(tree)
  ward <- stats::hclust(stats::dist(x), "ward.D2")
  # the merge cost is the increase of the within-group sum of squares,
  # half the square of the ward.D2 height
  expect_equal(h$height, sort(ward$height^2 / 2), tolerance = 1e-8)
  for (k in 2:8) {
    expect_equal(unname(table(stats::cutree(h, k), stats::cutree(ward, k)) > 0),
                 diag(k) > 0, ignore_attr = TRUE, info = k)
    # cutree() gives the partitions of partition_z()
    expect_identical(unname(table(stats::cutree(h, k), max.col(partition_z(tree, k))) > 0),
                     diag(k) > 0, info = k)
  }
  expect_setequal(h$order, seq_len(nrow(x)))
  named <- as.hclust(hc(iris[1:12, 1:4], "ei"))
  expect_identical(named$labels, rownames(iris)[1:12])
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file))
  grDevices::png(file)
  expect_error(plot(stats::as.dendrogram(h), leaflab = "none"), NA)
  grDevices::dev.off()
})

test_that("as.hclust() shows rounding-level decreases as ties and refuses other trees", {
  x <- faithful_x
  tree <- hc(x[1:6, ], "ei")
  # a decrease of a few units in the last place is rounding: shown as a tie
  dip <- tree
  dip$cost[3] <- dip$cost[2] * (1 - 4 * .Machine$double.eps)
  expect_identical(as.hclust(dip)$height, cummax(dip$cost))
  cases <- list(
    list("a decreasing cost", modifyList(tree, list(cost = replace(tree$cost, 3, tree$cost[2] / 2))),
         "its costs decrease \\(merge 3"),
    list("negative costs", suppressWarnings(hc(x, "vi")), "merge 1 has the negative cost"),
    list("no costs", hc(x, "eee"), "model eee reports the pooled scatter"),
    list("stops early", hc(x, "ei", stages = 10), "stops after 10 of the 271 merges"),
    list("starts from groups", hc(x, "ei", partition = rep(1:68, 4)), "starts from groups"),
    list("failed", modifyList(tree, list(status = "the routine rejected its input")), "it failed"))
  for (case in cases) {
    expect_error(as.hclust(case[[2]]), case[[3]], class = "zor_not_dendrogram", info = case[[1]])
  }
})

test_that("summary() gives sizes, proportions, means and the covariance parameters", {
  fit <- zor(iris_x, G = 3, models = "eev", verbose = FALSE)
  s <- summary(fit)
  expect_identical(unname(s$sizes), as.vector(table(fit$classification)))
  expect_identical(s$mean, fit$parameters$mu)
  # volume, shape and orientation rebuild each covariance
  for (k in 1:3) {
    O <- s$covariance$orientation[, , k]
    expect_close(O %*% diag(s$covariance$volume * s$covariance$shape) %*% t(O),
                 fit$parameters$sigma[, , k], 1e-8)
  }
  expect_close(prod(s$covariance$shape), 1, 1e-8)
  expect_close(s$uncertainty[["50%"]], stats::median(fit$uncertainty))
  out <- capture.output(print(s))
  for (heading in c("cluster sizes", "mixing proportions", "means", "volume \\(every component",
                    "shape", "orientation of each component", "uncertainty")) {
    expect_true(any(grepl(heading, out)), info = heading)
  }
  noisy <- zor(faithful_x, G = 2, models = c("ei", "vvv"), noise = TRUE, verbose = FALSE)
  s <- summary(noisy)
  expect_identical(names(s$sizes), c("noise", "1", "2"))
  expect_identical(sum(s$sizes), 272L)
  expect_output(print(s), "covariance of each component")
  expect_output(print(summary(zor(faithful_x, G = 2, models = "vi", verbose = FALSE))),
                "variance of each component")
  # vei: volumes and a shape, and no orientation to print
  vei <- capture.output(print(summary(zor(iris_x, G = 3, models = "vei", verbose = FALSE))))
  expect_true(any(grepl("volume of each component", vei)))
  expect_false(any(grepl("orientation", vei)))
})

test_that("every result has a class and a print method", {
  x <- faithful_x
  tree <- hc(x, "ei")
  z <- partition_z(tree, 2)
  par <- mstep(x, z, "vvv")
  cases <- list(
    list(estep(x, "vvv", mu = par$mu, sigma = par$sigma, pro = par$pro), "zorEStep",
         "zor E-step, model \"vvv\", 2 components, 272 observations"),
    list(par, "zorMStep", "zor M-step, model \"vvv\", 2 components"),
    list(em(x, z, "vvv"), "zorEM", "zor EM fit"),
    list(onecomponent(x, "eev"), "zorOneComponent", "zor single-component fit, model \"eev\""),
    list(tree, "zorHC", "zor agglomeration"),
    list(classlik(x, tree, "ei"), "zorClassLik", "initial partition and 271 merges"),
    list(volume(x), "zorVolume", "volume along 2 principal axes"),
    list(zor(x, G = 1:2, verbose = FALSE), "zor", "zor model-based clustering"))
  for (case in cases) {
    expect_s3_class(case[[1]], case[[2]])
    expect_output(print(case[[1]]), case[[3]], fixed = TRUE, info = case[[2]])
  }
  expect_output(print(suppressWarnings(estep(x, "ei", mu = par$mu, sigmasq = 1e-20, pro = par$pro))),
                "status: a variance")
})

test_that("zor() says why it refuses agglomeration-only models", {
  expect_error(zor(faithful_x, models = c("vvv", "efv")),
               "\"efv\": an agglomeration-only model")
})
