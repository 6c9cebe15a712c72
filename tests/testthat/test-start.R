# Starting values of zor(): the agglomeration of all rows, of a random
# subset of rows extended by EM on the subset (or one M-step) and one
# E-step on all rows, and given partitions.
# zor() fits the rows in canonical order on scaled data and
# agglomerates standardised data (R/invariance.R); expected values come from
# the exported steps called directly on those data.

blobs <- function(n, p, seed, shift = 5) {
  set.seed(seed)
  k <- rep(1:3, length.out = n)
  centres <- matrix(c(0, shift, 0, 0, 0, shift), 3, 2)[, rep(1:2, length.out = p), drop = FALSE]
  centres[k, , drop = FALSE] + matrix(rnorm(n * p), n)
}

frame_of <- function(x) zor:::invariant_frame(x)

# em() on the frame's data from a starting matrix (in log space, as zor()
# fits by default), its log-likelihood in the units of the data
em_loglik <- function(frame, z, model, vinv = NULL) {
  x <- coords(frame, model)
  fit <- suppressWarnings(em(x, z, model, vinv = vinv, log_space = TRUE))
  fit$loglik - nrow(x) * if (zor:::column_scaled(model))
    sum(log(frame$column_scale)) else ncol(x) * log(frame$scale)
}

# The frame's data in the coordinates model is fitted in: scaled per column
# or by the global scale
coords <- function(frame, model) {
  if (zor:::column_scaled(model)) frame$column_fit else frame$fit
}

mstep_then_estep <- function(x, xs, zs, model) {
  f <- mstep(xs, zs, model)
  estep(x, model, mu = f$mu, sigmasq = f$sigmasq, sigma = f$sigma, pro = f$pro)$z
}

# The frame rows of the subset a result agglomerated
subset_rows <- function(frame, fit) sort(order(frame$order)[fit$start$rows])

test_that("below the subset size every start is the agglomeration of all rows", {
  x <- blobs(150, 2, 1)
  fit <- zor(x, G = 1:4, verbose = FALSE)
  expect_identical(fit$start$method, "agglomeration")
  expect_null(fit$start$rows)
  frame <- frame_of(x)
  tree <- hc(frame$start, "vvv")
  for (model in c("ei", "vvv", "vev")) for (G in 2:4) {
    expect_identical(fit$loglik[as.character(G), model], em_loglik(frame, partition_z(tree, G), model))
  }
  # turning the subset off, or a subset as large as the data, changes nothing
  expect_identical(zor(x, G = 1:4, hc_subset = NULL, verbose = FALSE), fit)
  expect_identical(zor(x, G = 1:4, hc_subset = 150, verbose = FALSE), fit)
})

test_that("an unrefined subset start is one M-step on the subset partition and one E-step on all rows", {
  x <- blobs(600, 3, 2)
  set.seed(11)
  fit <- zor(x, G = 1:4, hc_subset = 120, refine_start = FALSE, verbose = FALSE)
  rows <- fit$start$rows
  expect_identical(fit$start$method, "subset")
  expect_length(rows, 120L)
  expect_false(anyDuplicated(rows) > 0)
  expect_true(all(rows >= 1 & rows <= 600))
  # the agglomeration sees the subset in lexicographic order of the rows
  xs <- x[rows, ]
  expect_identical(xs, xs[do.call(order, as.data.frame(xs)), ])
  frame <- frame_of(x)
  pos <- subset_rows(frame, fit)
  tree <- hc(frame$start[pos, ], "vvv")
  expect_identical(fit$hc_model, "vvv")
  for (model in c("ei", "eee", "vvv", "eev")) for (G in 2:4) {
    z <- mstep_then_estep(coords(frame, model), coords(frame, model)[pos, ], partition_z(tree, G), model)
    expect_identical(fit$loglik[as.character(G), model], em_loglik(frame, z, model))
  }
  expect_true(all(fit$start$how[-1, ] == "subset"))
  expect_true(all(fit$start$how[1, ] == "direct"))
  # one component needs no partition: EM from all ones
  expect_identical(fit$loglik["1", "vvv"], em_loglik(frame, matrix(1, 600, 1), "vvv"))
  # the chosen fit carries its probabilities, the others their summaries
  expect_identical(dim(fit$z), c(600L, fit$components))
  expect_null(fit$fits[["ei 2"]]$z)
  expect_identical(fit$fits[["eee 3"]]$loglik, fit$loglik["3", "eee"])
})

test_that("a refined subset start is EM on the subset, one E-step on all rows, then EM", {
  x <- rbind(blobs(700, 3, 12), sweep(matrix(rnorm(60), 20), 2, c(9, -9, 9), "+"))
  set.seed(4)
  fit <- zor(x, G = 1:4, models = c("vi", "eee", "vvv", "vvi"), hc_subset = 150, verbose = FALSE)
  frame <- frame_of(x)
  pos <- subset_rows(frame, fit)
  tree <- hc(frame$start[pos, ], "vvv")
  for (model in c("vi", "eee", "vvv", "vvi")) for (G in 2:4) {
    info <- sprintf("%s G = %d", model, G)
    x_model <- coords(frame, model)
    sub <- suppressWarnings(em(x_model[pos, ], partition_z(tree, G), model, log_space = TRUE))
    par <- sub$parameters
    z <- estep(x_model, model, mu = par$mu, sigmasq = par$sigmasq, sigma = par$sigma,
               pro = par$pro)$z
    expect_identical(fit$loglik[as.character(G), model], em_loglik(frame, z, model), info = info)
    expect_identical(fit$start$how[as.character(G), model], "subset EM", info = info)
    expect_identical(fit$fits[[paste(model, G)]]$start_iterations, sub$iterations, info = info)
  }
  # the refined and the one-M-step starts differ, on the same subset
  set.seed(4)
  plain <- zor(x, G = 1:4, models = c("vi", "eee", "vvv", "vvi"), hc_subset = 150,
               refine_start = FALSE, verbose = FALSE)
  expect_identical(plain$start$rows, fit$start$rows)
  expect_false(identical(plain$loglik, fit$loglik))
  expect_identical(plain$loglik["1", ], fit$loglik["1", ])
  expect_error(zor(x, refine_start = NA), "'refine_start'")
})

test_that("given starts are used exactly as given, also on data above the subset size", {
  x <- blobs(900, 2, 13)
  labels <- rep(1:3, length.out = 900)
  z2 <- indicator(1 + (x[, 1] > 2.5))
  fit <- zor(x, models = c("vvv", "vvi"), start = list(z2, labels), hc_subset = 100,
             verbose = FALSE)
  expect_identical(fit$start$method, "given")
  expect_true(all(fit$start$how == "direct"))
  frame <- frame_of(x)
  o <- frame$order
  for (model in c("vvv", "vvi")) {
    expect_identical(fit$loglik["2", model], em_loglik(frame, z2[o, ], model))
    expect_identical(fit$loglik["3", model], em_loglik(frame, indicator(labels[o]), model))
  }
})

test_that("the subset is reproducible with set.seed and independent of the row order", {
  x <- blobs(500, 2, 3)
  set.seed(5)
  a <- zor(x, G = 1:3, models = c("ei", "vvv"), hc_subset = 80, verbose = FALSE)
  set.seed(5)
  b <- zor(x, G = 1:3, models = c("ei", "vvv"), hc_subset = 80, verbose = FALSE)
  expect_identical(a, b)
  perm <- sample(500)
  set.seed(5)
  c <- zor(x[perm, ], G = 1:3, models = c("ei", "vvv"), hc_subset = 80, verbose = FALSE)
  # the same data are agglomerated in the same order
  expect_identical(x[perm, ][c$start$rows, ], x[a$start$rows, ])
  expect_identical(c$loglik, a$loglik)
  set.seed(6)
  d <- zor(x, G = 1:3, models = c("ei", "vvv"), hc_subset = 80, verbose = FALSE)
  expect_false(identical(sort(d$start$rows), sort(a$start$rows)))
})

test_that("a subset partition that degenerates under the model falls back to ei", {
  # a far group of 30 rows of which the subset holds one: its subset group
  # has a singular vvv covariance, which the whole data do not
  set.seed(9)
  x <- rbind(blobs(570, 2, 4), sweep(matrix(rnorm(60), 30), 2, c(30, 30), "+"))
  set.seed(1)
  fit <- zor(x, G = 4, models = "vvv", hc_subset = 40, verbose = FALSE)
  expect_length(intersect(fit$start$rows, 571:600), 1L)
  frame <- frame_of(x)
  pos <- subset_rows(frame, fit)
  xs <- coords(frame, "vvv")[pos, ]
  z4 <- partition_z(hc(frame$start[pos, ], "vvv"), 4)
  expect_false(identical(suppressWarnings(mstep(xs, z4, "vvv"))$status, "ok"))
  expect_identical(fit$start$how["4", "vvv"], "subset, ei")
  expected <- em_loglik(frame, mstep_then_estep(coords(frame, "vvv"), xs, z4, "ei"), "vvv")
  expect_true(is.finite(expected))
  expect_identical(fit$loglik["4", "vvv"], expected)
})

test_that("rows far from every subset group start in the group with the nearest mean", {
  # the subset misses the far point, whose density underflows under every
  # component fitted to the subset
  set.seed(3)
  x <- rbind(blobs(200, 2, 5), c(60, -60))
  set.seed(2)
  fit <- zor(x, G = 3, models = "ei", hc_subset = 50, refine_start = FALSE, verbose = FALSE)
  expect_false(201L %in% fit$start$rows)
  frame <- frame_of(x)
  pos <- subset_rows(frame, fit)
  xs <- frame$fit[pos, ]
  f <- mstep(xs, partition_z(hc(frame$start[pos, ], "vvv"), 3), "ei")
  e <- suppressWarnings(estep(frame$fit, "ei", mu = f$mu, sigmasq = f$sigmasq, pro = f$pro))
  far <- order(frame$order)[201]
  expect_true(all(is.nan(e$z[far, ])))
  spread <- apply(xs, 2, sd)
  nearest <- which.min(colSums(((frame$fit[far, ] - f$mu) / spread)^2))
  z <- e$z
  z[far, ] <- 0
  z[far, nearest] <- 1
  expect_identical(fit$loglik["3", "ei"], em_loglik(frame, z, "ei"))
})

test_that("given partitions replace the agglomeration", {
  x <- iris_x
  km <- c(rep("a", 50), rep("b", 100))
  z3 <- indicator(iris_class)
  fit <- zor(x, models = c("vvv", "eee"), start = list(km, z3), verbose = FALSE)
  expect_identical(fit$G, 2:3)
  expect_identical(fit$start$method, "given")
  expect_true(is.na(fit$hc_model))
  frame <- frame_of(x)
  o <- frame$order
  expect_identical(fit$loglik["2", "vvv"], em_loglik(frame, indicator(rep(1:2, c(50, 100))[o]), "vvv"))
  expect_identical(fit$loglik["3", "eee"], em_loglik(frame, z3[o, ], "eee"))
  # one classification; G = 1 needs no start
  one <- zor(x, G = c(1, 3), models = "vvv", start = iris_class, verbose = FALSE)
  expect_identical(one$loglik["3", "vvv"], fit$loglik["3", "vvv"])
  expect_identical(one$loglik["1", "vvv"], em_loglik(frame, matrix(1, 150, 1), "vvv"))
  # a factor numbers the components by its sorted labels
  f <- zor(x, models = "vvv", start = factor(iris$Species), verbose = FALSE)
  expect_identical(f$loglik, one$loglik["3", , drop = FALSE])

  cases <- list(
    list(list(x, start = 1:3), "'start' must be a classification \\(150 labels"),
    list(list(x, start = c(NA, iris_class[-1])), "'start' must be a classification"),
    list(list(x, start = list(iris_class, km, iris_class)), "more than one starting partition with 3 groups"),
    list(list(x, G = 2:4, start = iris_class), "for G = 3, but 'G' also asks for 2, 4"),
    list(list(x, start = list(km, z3[1:10, ])), "'start\\[\\[2\\]\\]' must have one row per observation"),
    list(list(x, start = list()), "'start' must not be an empty list"),
    list(list(x, hc_subset = 1), "'hc_subset' must be NULL"),
    list(list(x, hc_subset = 70000), "'hc_subset' must be NULL"),
    list(list(x, hc_subset = "a"), "'hc_subset' must be NULL"))
  for (case in cases) {
    expect_error(do.call(zor, c(case[[1]], verbose = FALSE)), case[[2]])
  }
})

test_that("large data without a subset are refused before any work, with a way out", {
  x <- matrix(seq_len(65536) %% 7, ncol = 1)
  expect_error(zor(x, G = 1:2, hc_subset = NULL, verbose = FALSE),
               "at most 65535 \\(set 'hc_subset'")
})

test_that("a noise start on a subset goes through the noise M-step and E-step", {
  x <- rbind(blobs(400, 2, 6, shift = 10), cbind(runif(30, -15, 25), runif(30, -15, 25)))
  set.seed(2)
  fit <- zor(x, G = 3, models = "vvv", noise = TRUE, hc_subset = 150, refine_start = FALSE,
             verbose = FALSE)
  expect_identical(fit$start$how[1, 1], "subset")
  frame <- frame_of(x)
  pos <- subset_rows(frame, fit)
  xs <- coords(frame, "vvv")[pos, ]
  vinv <- exp(log(fit$vinv * frame$scale^2) - 2 * log(frame$scale) + sum(log(frame$column_scale)))
  zs <- zor:::noise_start(xs, partition_z(hc(frame$start[pos, ], "vvv"), 3), 0.1)
  f <- mstep(xs, zs, "vvv", vinv = vinv)
  z <- estep(coords(frame, "vvv"), "vvv", mu = f$mu, sigma = f$sigma, pro = f$pro, vinv = vinv)$z
  expect_identical(fit$loglik["3", "vvv"], em_loglik(frame, z, "vvv", vinv))
  expect_identical(ncol(fit$z), 4L)
})

test_that("progress has a step for the start and one per fit; verbose lines are messages", {
  x <- blobs(300, 2, 7)
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  steps <- character(0)
  msgs <- character(0)
  printed <- capture.output(
    fit <- withCallingHandlers(
      zor(x, G = 1:3, models = c("ei", "vvv"), hc_subset = 50, verbose = TRUE),
      progression = function(p) {
        if (length(p$message) && nzchar(p$message)) steps <<- c(steps, p$message)
      },
      message = function(m) {
        msgs <<- c(msgs, conditionMessage(m))
        invokeRestart("muffleMessage")
      }))
  expect_identical(printed, character(0))
  expect_match(msgs[1], "agglomeration on a random subset of 50 of the 300 rows")
  expect_match(msgs[2], "6 fits")
  expect_identical(steps[1], "starting partitions (subset)")
  expect_setequal(steps[-1], sprintf("model %s, G = %d", rep(c("ei", "vvv"), each = 3), 1:3))
})

test_that("a k-means++ start beside the agglomeration keeps the better fit of each model and G", {
  x <- blobs(800, 3, 14, shift = 3)
  models <- c("vi", "eee", "vvv", "vvi")
  set.seed(3)
  one <- zor(x, G = 1:5, models = models, hc_subset = 200, verbose = FALSE)
  set.seed(3)
  two <- zor(x, G = 1:5, models = models, hc_subset = 200, kmeans_start = TRUE, verbose = FALSE)
  set.seed(3)
  expect_identical(zor(x, G = 1:5, models = models, hc_subset = 200, kmeans_start = TRUE,
                       verbose = FALSE), two)
  # the subset is drawn first, so both runs agglomerate the same rows
  expect_identical(two$start$rows, one$start$rows)
  by_kmeans <- grepl("k-means", two$start$how)
  expect_true(any(by_kmeans))
  expect_true(all(two$start$how[!by_kmeans] == one$start$how[!by_kmeans]))
  # where the agglomeration's start won, its fit is the one-start fit; where
  # k-means won, its fit is at least as good, and the losing fit recorded
  expect_identical(two$loglik[!by_kmeans], one$loglik[!by_kmeans])
  expect_true(all(two$loglik[by_kmeans] > one$loglik[by_kmeans]))
  for (f in two$fits[vapply(two$fits, `[[`, 1L, "G") > 1L]) {
    mine <- one$loglik[as.character(f$G), f$model]
    if (grepl("k-means", f$start)) expect_identical(f$other_loglik, mine) else
      expect_true(f$other_loglik <= mine)
  }
  expect_false(any(is.na(two$loglik)))
  expect_error(zor(x, kmeans_start = "yes"), "'kmeans_start'")
})
