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
  fit <- zor(sim$x, G = 1:5, verbose = FALSE)
  expect_s3_class(fit, "zor")
  expect_equal(fit$components, 3L)
  expect_gt(adjusted_rand(fit$classification, sim$labels), 0.95)
  expect_equal(dim(fit$bic), c(5L, 14L))
  expect_true(all(fit$uncertainty >= 0 & fit$uncertainty <= 1))
  # BIC is 2 loglik - (free parameters) log n: vvv, G = 3, p = 2 has
  # 6 means, 2 proportions and 9 covariance values.
  expect_equal(fit$bic["3", "vvv"], 2 * fit$loglik["3", "vvv"] - 17 * log(300))
})

test_that("the choice on faithful does not depend on the order of the rows", {
  x <- as.matrix(faithful)
  fit <- zor(x, G = 1:5, verbose = FALSE)
  set.seed(2)
  perm <- sample(nrow(x))
  refit <- zor(x[perm, ], G = 1:5, verbose = FALSE)
  expect_equal(refit$model, fit$model)
  expect_equal(refit$components, fit$components)
  expect_equal(max(refit$bic, na.rm = TRUE), max(fit$bic, na.rm = TRUE), tolerance = 1e-6)
})

test_that("degenerate data give reasons instead of errors", {
  # four distinct points, each observed ten times: a component on one of
  # them has no spread
  corners <- rbind(c(0, 0), c(1, 0), c(0, 1), c(1, 1.5))
  dup <- corners[rep(1:4, each = 10), ]
  fit <- zor(dup, G = 1:5, verbose = FALSE)
  expect_s3_class(fit, "zor")
  expect_true(any(is.na(fit$bic)))
  expect_true(all(nzchar(fit$reason[is.na(fit$bic)])))

  constant <- cbind(as.matrix(faithful)[1:60, ], 5)
  fit <- zor(constant, G = 1:3, models = c("ei", "vvv"), verbose = FALSE)
  expect_true(all(is.na(fit$bic[, "vvv"])))
  expect_false(all(is.na(fit$bic[, "ei"])))

  wide <- matrix(rnorm(12), 3, 4)
  fit <- zor(wide, G = 1, verbose = FALSE)
  expect_s3_class(fit, "zor")
  expect_true(all(is.na(fit$bic[, c("eee", "vvv")])))

  # nothing fits two copies of one point: a result that says why
  expect_warning(none <- zor(matrix(1, 2, 2), G = 1, models = "vvv", verbose = FALSE),
                 "no model could be fitted")
  expect_true(is.na(none$model))
  expect_output(print(summary(none)), "fits without a BIC")
})

test_that("a noise component takes the outlying observations", {
  sim <- simulate_vvv(60, 3)
  set.seed(4)
  outliers <- cbind(runif(15, -10, 20), runif(15, -10, 20))
  x <- rbind(sim$x, outliers)
  fit <- zor(x, G = 2:4, models = c("vvv", "eee"), noise = TRUE, verbose = FALSE)
  expect_true(fit$noise)
  expect_equal(fit$vinv, 1 / prod(volume(x)$ranges))
  expect_equal(ncol(fit$z), fit$components + 1L)
  expect_gt(mean(fit$classification[181:195] == 0), 0.5)
})

test_that("zor() rejects bad arguments with clear messages", {
  x <- as.matrix(faithful)
  expect_error(zor(x, G = 0), "'G' must be whole numbers")
  expect_error(zor(x, G = 1.5), "'G' must be whole numbers")
  expect_error(zor(x, models = "xyz"), "'models' contains \"xyz\"")
  expect_error(zor(x, noise = -1), "vinv|noise")
  expect_error(zor(x, verbose = NA), "verbose")
  expect_error(zor("a"), "x")
})

test_that("print, summary and plots work", {
  fit <- zor(as.matrix(faithful), G = 1:3, verbose = FALSE)
  expect_output(print(fit), "best: model")
  expect_output(print(summary(fit)), "cluster sizes")
  file <- tempfile(fileext = ".png")
  grDevices::png(file)
  plot(fit, "BIC")
  plot(fit, "classification")
  grDevices::dev.off()
  expect_gt(file.size(file), 0)
  iris_fit <- zor(as.matrix(iris[, 1:4]), G = 2:3, models = c("vvv", "eee"), verbose = FALSE)
  grDevices::png(file)
  plot(iris_fit, "classification")
  grDevices::dev.off()
  expect_gt(file.size(file), 0)
})

# ---- argument checks, degenerate data, reasons and plots ----------------

all_models <- c("ei", "vi", "eee", "vvv", "eev", "vev")

test_that("every bad argument is rejected before any fitting, naming the argument", {
  x <- as.matrix(faithful)
  set.seed(4)
  rounded_flat <- cbind(rnorm(30), 1)
  flat <- cbind(rnorm(30), 1)
  collinear <- cbind(1:30, 2 * (1:30))
  with_chr <- data.frame(a = rnorm(5), b = letters[1:5], stringsAsFactors = FALSE)
  cases <- list(
    list(list(iris), "column .Species. is not numeric"),
    list(list(with_chr), "column .b. is not numeric"),
    list(list(matrix("a", 3, 2)), "'x' must be a numeric matrix"),
    list(list(list(1, 2)), "'x' must be a numeric matrix"),
    list(list(matrix(TRUE, 4, 2)), "'x' must be a numeric matrix"),
    list(list(c(1, NA, 3)), "'x' must not contain missing"),
    list(list(c(1, NaN, 3)), "'x' must not contain missing"),
    list(list(rbind(x[1:5, ], c(Inf, 1))), "'x' must not contain missing"),
    list(list(matrix(1, 1, 2)), "'x' must have at least 2 rows"),
    list(list(matrix(numeric(0), 5, 0)), "'x' must have at least 2 rows and one column"),
    list(list(x, G = NA), "'G' must be whole numbers"),
    list(list(x, G = "2"), "'G' must be whole numbers"),
    list(list(x, G = integer(0)), "'G' must be whole numbers"),
    list(list(x, G = Inf), "'G' must be whole numbers"),
    list(list(x[1:5, ], G = 1:6), "between 1 and 5 \\(the number of observations\\)"),
    list(list(x, models = character(0)), "'models' must be a character vector"),
    list(list(x, models = c("vvv", NA)), "'models' must be a character vector"),
    list(list(x, models = c("vvv", "efv")), "'models' contains \"efv\""),
    list(list(x, noise = NA), "'noise' must be NULL, TRUE, FALSE or the noise density"),
    list(list(x, noise = "yes"), "'noise' must be NULL, TRUE, FALSE"),
    list(list(x, noise = c(TRUE, TRUE)), "'noise' must be NULL, TRUE, FALSE"),
    list(list(x, noise = 0), "'noise' must be NULL, TRUE, FALSE"),
    list(list(flat, noise = TRUE), "'noise = TRUE' needs data that span all 2 dimensions"),
    # a constant column across which rounding leaves a range of 5e-32
    list(list(rounded_flat, noise = TRUE), "zero volume up to rounding"),
    list(list(collinear, noise = TRUE), "zero volume.*positive number instead"),
    list(list(x[1:2, ], G = 1, noise = TRUE), "'noise = TRUE' needs data that span"),
    list(list(x, hc_model = "xyz"), "'hc_model' must be NULL or one of"),
    list(list(x, hc_model = 1), "'hc_model' must be NULL or one of"),
    list(list(x, hc_model = c("ei", "vi")), "'hc_model' must be NULL or one of"),
    # checked even when no agglomeration would run
    list(list(x, G = 1, hc_model = "eev"), "'hc_model' must be NULL or one of"),
    list(list(x, noise = TRUE, noise_fraction = 1), "'noise_fraction' must be a number from 0"),
    list(list(x, noise = TRUE, noise_fraction = -0.1), "'noise_fraction' must be a number"),
    list(list(x, noise = TRUE, noise_fraction = NA), "'noise_fraction' must be a number"),
    list(list(x, noise_fraction = "a"), "'noise_fraction' must be a number"),
    list(list(x, verbose = c(TRUE, FALSE)), "'verbose' must be TRUE or FALSE"))
  for (case in cases) {
    args <- c(case[[1]], if (is.null(case[[1]]$verbose)) list(verbose = FALSE))
    expect_error(do.call(zor, args), case[[2]], info = deparse(case[[2]]))
  }
})

# Every reason reads as a statement about the fit, without the argument
# names of the lower-level functions.
expect_readable_reasons <- function(fit) {
  texts <- fit$reason[nzchar(fit$reason)]
  expect_false(any(grepl("'eps|'z'|'x'|^(em|mstep|hc): |see 'eps'", texts)), info = paste(texts))
}

test_that("degenerate data give a result whose reasons say why fits are missing", {
  corners <- rbind(c(0, 0), c(1, 0), c(0, 1), c(1, 1.5))
  set.seed(5)
  cases <- list(
    # data, G, cells without a fit, the pattern of their reason
    list(name = "more components than distinct points", x = corners[rep(1:4, each = 10), ],
         G = 1:6, cells = list(G = c("5", "6"), models = all_models),
         reason = "more components \\([56]\\) than distinct observations \\(4\\)"),
    list(name = "fewer observations than variables", x = matrix(rnorm(12), 3, 4), G = 1:2,
         cells = list(G = c("1", "2"), models = c("eee", "vvv", "eev", "vev")),
         reason = "at least as many observations as variables \\(3 observations, 4 variables\\)",
         warning = "2 components for 3 observations; with fewer than two observations per component"),
    list(name = "a constant column", x = cbind(as.matrix(faithful)[1:60, ], 5), G = 1:3,
         cells = list(G = c("1", "2", "3"), models = "vvv"),
         reason = "EM stopped early: a component.s variance or covariance collapsed"),
    list(name = "two observations", x = rbind(c(1, 2), c(3, 5)), G = 1:2,
         cells = list(G = "2", models = all_models), reason = "collapsed",
         warning = "every fit with more than one component failed"))
  for (case in cases) {
    expect_warning(fit <- zor(case$x, G = case$G, verbose = FALSE),
                   if (is.null(case$warning)) NA else case$warning, info = case$name)
    expect_s3_class(fit, "zor")
    cells <- fit$reason[case$cells$G, case$cells$models, drop = FALSE]
    expect_true(all(is.na(fit$bic[case$cells$G, case$cells$models])), info = case$name)
    expect_true(all(grepl(case$reason, cells)), info = case$name)
    expect_false(is.na(fit$model), info = case$name)
    expect_readable_reasons(fit)
    expect_output(print(summary(fit)), "fits without a BIC")
  }
})

test_that("one variable, two observations and data frames give the closed-form fits", {
  # one variable: every model's single component is the normal with the ML
  # mean and variance, and the fit has 2 free parameters
  w <- faithful$waiting
  fit <- zor(w, G = 1:3, verbose = FALSE)
  sd_ml <- sqrt(mean((w - mean(w))^2))
  ll <- sum(stats::dnorm(w, mean(w), sd_ml, log = TRUE))
  expect_equal(unname(fit$loglik["1", ]), rep(ll, 14), tolerance = 1e-10)
  expect_equal(unname(fit$bic["1", ]), rep(2 * ll - 2 * log(length(w)), 14), tolerance = 1e-10)
  # in one dimension ei, eee and eev are the same model, as are vi, vvv and vev
  expect_equal(fit$loglik[, "eee"], fit$loglik[, "ei"], tolerance = 1e-8)
  expect_equal(fit$loglik[, "vev"], fit$loglik[, "vi"], tolerance = 1e-8)
  expect_equal(fit$components, 2L)

  # two observations: one spherical component, variance the mean squared
  # deviation over all n p coordinates
  two <- rbind(c(1, 2), c(3, 5))
  expect_warning(fit <- zor(two, G = 1:2, models = "ei", verbose = FALSE),
                 "every fit with more than one component failed", class = "zor_collapse")
  centre <- colMeans(two)
  s2 <- sum(sweep(two, 2, centre)^2) / 4
  expect_equal(fit$loglik["1", "ei"],
               sum(stats::dnorm(two, rep(centre, each = 2), sqrt(s2), log = TRUE)),
               tolerance = 1e-10)

  # a data frame of numeric columns: the same fit, labelled by its row names
  df <- iris[51:150, 1:4]
  from_df <- zor(df, G = 2:3, models = c("eee", "vvv"), verbose = FALSE)
  from_matrix <- zor(as.matrix(df), G = 2:3, models = c("eee", "vvv"), verbose = FALSE)
  expect_identical(from_df$bic, from_matrix$bic)
  expect_identical(names(from_df$classification), rownames(df))
  expect_identical(colnames(from_df$data), names(df))

  # the default range of G stops at the number of observations
  expect_warning(small <- zor(faithful[1:5, ], models = "ei", verbose = FALSE),
                 "components for 5 observations; with fewer than two observations per component")
  expect_identical(small$G, 1:5)
})

test_that("data with nothing to fit give a result, one warning and clear plot errors", {
  for (x in list(matrix(1, 2, 2), matrix(3, 10, 1), matrix(c(1, 2), 6, 2, byrow = TRUE))) {
    warnings <- character(0)
    fit <- withCallingHandlers(zor(x, G = 1:min(3, nrow(x)), verbose = FALSE),
                               warning = function(w) {
                                 warnings <<- c(warnings, conditionMessage(w))
                                 invokeRestart("muffleWarning")
                               })
    expect_identical(warnings, "zor: no model could be fitted to these data; see the reasons in 'reason'")
    expect_true(is.na(fit$model))
    expect_true(all(nzchar(fit$reason)))
    expect_true(all(grepl("collapsed|more components \\([23]\\) than distinct observations \\(1\\)",
                          fit$reason)))
    expect_readable_reasons(fit)
    expect_output(print(fit), "no model could be fitted")
    expect_error(plot(fit, "BIC"), "no model could be fitted, so there is no BIC")
    expect_error(plot(fit, "classification"), "no classification to plot")
  }
  # observations one unit in the last place apart are distinct: the second
  # component is tried (and collapses) rather than refused
  near <- matrix(c(0.3, 0.1 + 0.2, 0.3), 3, 1)
  expect_warning(fit <- zor(near, G = 1:2, models = "ei", verbose = FALSE),
                 "no model could be fitted")
  expect_match(fit$reason["2", "ei"], "collapsed")
})

test_that("a noise start never empties a component", {
  # two outliers that the agglomeration joins into one group, far from the
  # tight main cluster: without care both would start as noise, leaving
  # their component without observations
  set.seed(7)
  x <- rbind(c(0, 0), c(10, 10), matrix(rnorm(40, 5, 0.1), 20))
  z <- cbind(c(1, 1, rep(0, 20)), c(0, 0, rep(1, 20)))
  start <- zor:::noise_start(x, z, 0.3)
  expect_true(all(colSums(start[, 1:2]) > 0))
  expect_equal(sum(start[, 3]), floor(0.3 * nrow(x)))
  expect_equal(rowSums(start), rep(1, nrow(x)))
  # the one of the pair kept is the nearer to the pair's mean (a tie here:
  # the first), and the farthest of the main cluster make up the rest
  xs <- sweep(x, 2, apply(x, 2, sd), "/")
  main <- 3:22
  d_main <- rowSums(sweep(xs[main, ], 2, colMeans(xs[main, ]))^2)
  expect_setequal(which(start[, 3] == 1),
                  c(2, main[order(d_main, decreasing = TRUE)][1:5]))

  expect_warning(fit <- zor(x, G = 1:6, noise = TRUE, noise_fraction = 0.3, verbose = FALSE),
                 NA)
  expect_false(any(grepl("weight", fit$reason)))
  expect_false(any(is.na(fit$bic[, "ei"])))
  expect_readable_reasons(fit)
})

test_that("a failing agglomeration leaves the one-component fits and says why", {
  # zor's hc() stands in for agglomerations that fail, as those under efv
  # and vfv do when a decomposition does not converge
  ns <- asNamespace("zor")
  real <- get("hc", envir = ns)
  replace_hc <- function(f) {
    unlockBinding("hc", ns)
    assign("hc", f, envir = ns)
    lockBinding("hc", ns)
  }
  on.exit(replace_hc(real))
  replace_hc(function(x, model, ...) {
    if (model %in% c("vvv", "efv")) {
      warning("hc: the singular value decomposition failed (info 3)", call. = FALSE)
      return(structure(list(model = model, status = "the singular value decomposition failed (info 3)"),
                       class = "zorHC"))
    }
    if (model == "vi") stop("'partition' has 70000 groups", call. = FALSE)
    real(x, model, ...)
  })
  x <- as.matrix(faithful)
  # the one-component result says that every larger fit failed, and why
  expect_warning(fit <- zor(x, G = 1:3, models = c("ei", "vvv"), hc_model = "efv",
                                verbose = FALSE),
                 "every fit with more than one component failed.*under model efv failed: the singular value decomposition failed",
                 class = "zor_no_start")
  expect_false(any(is.na(fit$bic["1", ])))
  expect_true(all(is.na(fit$bic[c("2", "3"), ])))
  expect_true(all(fit$reason[c("2", "3"), ] ==
                  "no starting partition: the agglomeration under model efv failed: the singular value decomposition failed (info 3)"))
  expect_true(is.na(fit$hc_model))
  expect_equal(fit$components, 1L)

  # an error inside the agglomeration is a reason too
  expect_warning(fit <- zor(x, G = 1:2, models = "ei", hc_model = "vi", verbose = FALSE),
                 "'partition' has 70000 groups", class = "zor_no_start")
  expect_match(fit$reason["2", "ei"], "under model vi failed: 'partition' has 70000 groups")

  # by default a failing vvv agglomeration falls back to ei
  expect_warning(fit <- zor(x, G = 1:3, models = "vvv", verbose = FALSE), NA)
  expect_identical(fit$hc_model, "ei")
  expect_false(any(is.na(fit$bic)))
  # when the fallback fails too, the reason names the first failure as well
  replace_hc(function(x, model, ...) stop(sprintf("cannot allocate memory under %s", model), call. = FALSE))
  expect_warning(fit <- zor(x, G = 1:2, models = "vvv", verbose = FALSE),
                 "under model vvv failed: cannot allocate memory under vvv; then the agglomeration under model ei failed",
                 class = "zor_no_start")
  expect_identical(fit$components, 1L)
})

test_that("a one-component result from fits that all failed beyond G = 1 warns", {
  # starts with a one-member group: vvv's covariance for it is singular
  x <- faithful_x
  start <- c(2L, rep(1L, 271))
  expect_warning(fit <- zor(x, G = 1:2, models = "vvv", start = start, verbose = FALSE),
                 "every fit with more than one component failed, so the result has one component; the first, model vvv with G = 2",
                 class = "zor_warning")
  expect_identical(fit$components, 1L)
  # no warning when a larger fit exists, or when only G = 1 was asked for
  expect_warning(zor(x, G = 1:2, models = c("vvv", "eee"), start = start, verbose = FALSE), NA)
  expect_warning(zor(x, G = 1, models = "vvv", verbose = FALSE), NA)
})

test_that("fits whose parameters the units of the data cannot hold fail with a named cause", {
  set.seed(5)
  x <- matrix(rnorm(200), 100)
  for (case in list(list(s = 1e200, cause = "zor_overflow", text = "exceed the range of doubles"),
                    list(s = 1e-300, cause = "zor_small_variance", text = "underflow to zero"))) {
    expect_warning(fit <- zor(x * case$s, G = 2, models = "vvi", verbose = FALSE),
                   "no model could be fitted", class = "zor_no_fit")
    expect_match(fit$reason["2", "vvi"], case$text)
    expect_identical(fit$cause["2", "vvi"], case$cause)
  }
  # within range the same data fit, with variances of their units
  fit <- zor(x * 1e100, G = 2, models = "vvi", verbose = FALSE)
  expect_true(all(is.finite(fit$parameters$sigmasq) & fit$parameters$sigmasq > 1e190))
})

test_that("models that are one model on the data tie, and the simplest is chosen", {
  # on one variable ei, eee, eev, eei and evi all have one variance
  fit <- zor(faithful$waiting, verbose = FALSE)
  best <- fit$bic[as.character(fit$components), ]
  expect_identical(fit$model, "ei")
  same <- c("ei", "eee", "eev", "eei", "evi")
  expect_equal(unname(best[same]), rep(best[["ei"]], 5), tolerance = 1e-12)
  # equal up to the tie tolerance: fewest parameters, then the table's order;
  # a real difference wins
  table <- cbind(a = c(-10, -5 - 1e-13), b = c(-5, -6), c = c(-7, -5))
  k <- cbind(a = c(2, 5), b = c(3, 6), c = c(3, 6))
  expect_identical(as.vector(zor:::best_cell(table, k)), c(1L, 2L))
  table[2, 3] <- -5 + 1e-6
  expect_identical(as.vector(zor:::best_cell(table, k)), c(2L, 3L))
})

test_that("evi fits a one-member group: the common volume bounds its variances", {
  set.seed(1)
  x <- matrix(c(rnorm(20), 10))
  z <- cbind(c(rep(1, 20), 0), c(rep(0, 20), 1))
  fit <- em(x, z, "evi")
  expect_identical(fit$status, "converged")
  # on one variable evi is ei (one common variance): the same fit
  ei <- em(x, z, "ei")
  expect_equal(fit$loglik, ei$loglik, tolerance = 1e-10)
  # in two variables: lambda = d_1 / n from the other group's scatter, and
  # the one-member group takes the pooled (here group 1's) shape
  x2 <- cbind(c(rnorm(20), 10), c(rnorm(20, sd = 5), -3))
  m <- mstep(x2, z, "evi")
  w <- colSums(sweep(x2[1:20, ], 2, colMeans(x2[1:20, ]))^2)
  v <- sqrt(prod(w)) / 21 * w / sqrt(prod(w))
  expect_equal(unname(m$sigmasq), unname(cbind(v, v)), tolerance = 1e-12)
  expect_identical(em(x2, z, "evi")$status, "converged")
})

test_that("classification plots render for one, two and more variables, with noise marked", {
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file))
  render <- function(fit, ...) {
    grDevices::png(file, width = 600, height = 600)
    on.exit(grDevices::dev.off())
    plot(fit, "classification", ...)
    plot(fit, "BIC")
  }
  sim <- simulate_vvv(40, 8)
  set.seed(9)
  noisy <- rbind(sim$x, cbind(runif(12, -10, 20), runif(12, -10, 20)))
  fits <- list(
    one = zor(faithful$eruptions, G = 1:3, verbose = FALSE),
    one_noise = zor(faithful$eruptions, G = 2, noise = TRUE, verbose = FALSE),
    two_noise = zor(noisy, G = 3, models = c("vvv", "ei"), noise = TRUE, verbose = FALSE),
    three = zor(iris[, 1:3], G = 3, models = c("eev", "vev", "vi"), verbose = FALSE),
    four_noise = zor(iris[, 1:4], G = 2:3, models = c("vvv", "eee"), noise = TRUE,
                         verbose = FALSE))
  for (name in names(fits)) {
    expect_error(render(fits[[name]]), NA, info = name)
    expect_gt(file.size(file), 1000)
  }
  expect_true(any(fits$two_noise$classification == 0L))
  expect_error(render(fits$four_noise, dimens = c(4, 1)), NA)
  expect_error(render(fits$four_noise, dimens = 3), NA)
  # partial names as with match.arg
  grDevices::png(file)
  expect_error(plot(fits$three, "class"), NA)
  grDevices::dev.off()
  for (bad in list(5, c(1, 1), 0.5, "a", integer(0))) {
    expect_error(plot(fits$four_noise, "classification", dimens = bad),
                 "'dimens' must be distinct variable numbers between 1 and 4")
  }
  expect_error(plot(fits$three, "contour"), "'what' must be one of \"BIC\", \"ICL\"")
})
