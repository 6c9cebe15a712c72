# A small fixture without tied distances: the first 25 iris flowers, jittered
# by a fixed amount so that no two pairs are at the same distance.
x25 <- iris_x[1:25, ] + outer(1:25, 1:4, function(i, j) sin(i * j) * 1e-3)

test_that("hc(model = \"ei\") is Ward's agglomeration, as hclust computes it", {
  tree <- hc(x25, "ei")
  ref <- stats::hclust(stats::dist(x25)^2, method = "ward.D")
  # ward.D on squared distances reports twice the increase of the within
  # sum of squares
  expect_close(tree$cost, ref$height / 2, 1e-10)
  for (k in 2:24) {
    ours <- zor:::merged_partition(tree$partition, tree$merge, 25 - k)
    # the same partition: every pair of labels that occurs is one group
    expect_identical(nrow(unique(cbind(ours, stats::cutree(ref, k)))), k, info = paste("k =", k))
  }
  expect_true(all(tree$merge[, 1] < tree$merge[, 2]))
  expect_s3_class(tree, "zorHC")
  expect_output(print(tree), "model \"ei\"")
})

test_that("the first merge of two singletons has the model's closed-form cost", {
  d2 <- as.matrix(stats::dist(x25))^2
  delta <- min(d2[upper.tri(d2)])
  alpha <- 0.3; beta <- 2
  shape <- c(2, 1.5, 1, 0.5)
  costs <- list(
    ei = list(args = list(), cost = delta / 2),
    vi = list(args = list(alpha = alpha),
              cost = 2 * log((delta / 2 + alpha) / 2) - 2 * log(alpha)),
    vvv = list(args = list(alpha = alpha, beta = beta),
               cost = 2 * log(beta * (alpha + delta / 2) / 2) - 2 * log(alpha * beta)),
    efv = list(args = list(shape = shape), cost = delta / (2 * shape[1]^2)),
    vfv = list(args = list(alpha = alpha, shape = shape),
               cost = 2 * log((delta / (2 * shape[1]^2) + alpha) / 2) - 2 * log(alpha)))
  pair <- which(d2 == delta & upper.tri(d2), arr.ind = TRUE)
  for (model in names(costs)) {
    tree <- do.call(hc, c(list(x25, model, stages = 1), costs[[model]]$args))
    expect_identical(tree$status, "ok", info = model)
    expect_close(tree$cost, costs[[model]]$cost)
    expect_identical(sort(as.vector(tree$merge)), sort(as.vector(pair)), info = model)
  }
})

test_that("hc(model = \"eee\") starts by the trace, like Ward, and reports log-determinants", {
  tree <- hc(x25, "eee")
  ward <- hc(x25, "ei")
  # the first p - 1 stages are chosen by the trace of the pooled scatter
  expect_identical(tree$merge[1:3, ], ward$merge[1:3, ])
  expect_true(all(is.na(tree$logdet[1:4])))
  expect_close(tree$trace[2], ward$cost[1] / 25, 1e-10)
  expect_length(tree$trace, 25L)
  # the labels come back from io/jo (p <= 2) or from x and jo (p = 3)
  for (q in 2:3) {
    small <- hc(x25[, 1:q], "eee")
    expect_identical(small$merge[1:(q - 1), , drop = FALSE],
                     hc(x25[, 1:q], "ei")$merge[1:(q - 1), , drop = FALSE], info = paste("p =", q))
    expect_true(all(small$merge[, 1] < small$merge[, 2]))
    expect_true(all(small$merge >= 1L & small$merge <= 25L))
  }
})

test_that("an initial partition is renumbered by first appearance and partition_z reads levels", {
  part <- rep(c("b", "a", "c", "d", "e"), each = 5)
  tree <- hc(x25, "ei", partition = part)
  expect_identical(tree$groups, c("b", "a", "c", "d", "e"))
  expect_identical(tree$partition, rep(1:5, each = 5))
  expect_identical(nrow(tree$merge), 4L)
  z <- partition_z(tree, 3)
  expect_identical(dim(z), c(25L, 3L))
  expect_true(all(rowSums(z) == 1))
  expect_identical(partition_z(tree, 5), indicator(rep(1:5, each = 5)))
})

test_that("hc() rejects bad partitions and controls", {
  bad <- list(
    list(list(partition = rep(1, 25)), "'partition' must have at least two groups"),
    list(list(partition = 1:3), "'partition' must be a vector of 25 group labels"),
    list(list(partition = c(NA, 2:25)), "'partition' must not contain missing labels"),
    list(list(stages = 25), "'stages' must be a whole number between 1 and 24"),
    list(list(stages = 0), "'stages' must be a whole number between 1 and 24"),
    list(list(stages = 1.5), "'stages' must be a whole number"),
    list(list(alpha = 1), "'alpha' is not used by model \"ei\""),
    list(list(model = "vi", alpha = -1), "'alpha' must be greater than 0"),
    list(list(model = "vvv", beta = 0), "'beta' must be greater than 0"),
    list(list(model = "efv", shape = c(1, 1)), "'shape' must be a vector of 4 finite numbers"),
    list(list(model = "vfv", shape = c(1, 1, 1, 0)), "'shape' must be greater than 0"),
    list(list(x = x25[1, , drop = FALSE]), "'x' must have at least 2 rows"),
    list(list(model = "vev"), "'model' must be one of"))
  for (b in bad) {
    args <- utils::modifyList(list(x = x25, model = "ei"), b[[1]])
    expect_error(do.call(hc, args), b[[2]], fixed = TRUE)
  }
  expect_error(partition_z(list(), 2), "'tree' must be the result of hc()", fixed = TRUE)
  expect_error(partition_z(hc(x25, "ei", stages = 3), 2), "'G' must be a whole number between 22 and 25")
})

# Evaluates code with the package's call into the library replaced by one
# whose outputs pass through edit().
with_native_edit <- function(edit, code) {
  ns <- asNamespace("zor")
  original <- get("native", envir = ns)
  replace <- function(f) {
    unlockBinding("native", ns)
    assign("native", f, envir = ns)
    lockBinding("native", ns)
  }
  replace(function(...) edit(original(...)))
  on.exit(replace(original))
  code
}

test_that("a rejected input and a failed decomposition are causes of their own", {
  # the routines' own failure values, forced: no merges (the pair (0, 0)) or
  # a nonzero info from the singular value decomposition
  cases <- list(
    list(model = "ei", edit = function(out) { out$x[] <- 0; out }, class = "zor_rejected_input",
         status = "the routine rejected its input"),
    list(model = "efv", edit = function(out) { out$nd <- 3L; out }, class = "zor_svd_failure",
         status = "the singular value decomposition failed (info 3)"))
  for (case in cases) with_native_edit(case$edit, {
    w <- expect_warning(tree <- hc(iris_x[1:20, ], case$model), class = case$class)
    expect_s3_class(w, "zor_failure")
    expect_identical(w$cause, sub("^zor_", "", case$class))
    expect_identical(tree$status, case$status)
    expect_true(all(is.na(tree$merge)))
  })
  tree <- hc(iris_x[1:20, ], "efv")
  with_native_edit(function(out) { out$info <- 1L; out }, {
    expect_warning(lik <- classlik(iris_x[1:20, ], tree, "efv"), class = "zor_svd_failure")
  })
  expect_true(all(is.na(lik$loglik)))
})
