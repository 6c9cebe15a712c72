# Failures as classed conditions: each wrapper's status becomes a warning
# whose class names the cause, and zor() records the class and the
# message of every fit that failed.

test_that("each status of the wrappers is signalled with the class of its cause", {
  x <- faithful_x
  mu <- cbind(c(2, 55), c(4.3, 80))
  flat <- cbind(x[, 1], 2 * x[, 1])
  cases <- list(
    list("tiny variance", quote(estep(x, "ei", mu = mu, sigmasq = 1e-20, pro = c(0.5, 0.5))),
         "zor_small_variance"),
    list("singular covariance", quote(estep(flat, "eee", mu = rbind(c(2, 4), c(4, 8)),
                                            sigma = matrix(c(1, 2, 2, 4), 2),
                                            pro = c(0.5, 0.5))),
         "zor_singular"),
    list("singular scatter", quote(mstep(flat, indicator(rep(1:2, 136)), "vvv")), "zor_singular"),
    list("no density", quote(estep(x, "ei", mu = mu + 1e6, sigmasq = 1e-3, pro = c(0.5, 0.5))),
         "zor_underflow"),
    list("constant data", quote(onecomponent(matrix(0, 5, 2), "ei")), "zor_small_variance"),
    list("zero volume", quote(volume(flat)), "zor_zero_volume"),
    list("iteration limit", quote(em(x, indicator(rep(1:2, 136)), "ei", maxi = 1)),
         "zor_convergence"))
  for (case in cases) {
    expect_warning(eval(case[[2]]), class = case[[3]], info = case[[1]])
    # the status keeps the plain text
    status <- suppressWarnings(eval(case[[2]]))$status
    expect_null(attributes(status), info = case[[1]])
  }
})

test_that("zor() records the class and the message of every failed fit", {
  x <- cbind(faithful_x[1:60, ], 5)
  fit <- zor(x, G = 1:3, models = c("ei", "vvv"), verbose = FALSE)
  expect_true(all(fit$cause[, "vvv"] == "zor_collapse"))
  rows <- fit$conditions[fit$conditions$model == "vvv", ]
  expect_identical(sort(rows$G), 1:3)
  expect_true(all(rows$class == "zor_collapse"))
  expect_true(all(grepl("^em: ", rows$message)))
  expect_match(fit$reason["1", "vvv"], "EM stopped early: a component's variance or covariance collapsed")

  corners <- rbind(c(0, 0), c(1, 0), c(0, 1), c(1, 1.5))[rep(1:4, each = 10), ]
  fit <- zor(corners, G = 1:5, models = "ei", verbose = FALSE)
  expect_identical(fit$cause["5", "ei"], "zor_too_many_components")
  wide <- zor(matrix(rnorm(12), 3, 4), G = 1, models = c("ei", "vvv"), verbose = FALSE)
  expect_identical(wide$cause["1", "vvv"], "zor_too_few_observations")
  expect_identical(wide$cause["1", "ei"], "")
  expect_warning(none <- zor(matrix(1, 2, 2), G = 1, models = "vvv", verbose = FALSE),
                 class = "zor_no_fit")
  expect_error(predict(none), class = "zor_no_fit")
  expect_error(logLik(none), class = "zor_no_fit")
  expect_warning(zor(faithful_x[1:5, ], models = "ei", verbose = FALSE),
                 class = "zor_too_many_components")
})

test_that("the conditions of fits run in parallel workers are recorded as in one process", {
  x <- cbind(faithful_x[1:60, ], 5)
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  here <- zor(x, G = 1:3, models = c("ei", "vvv"), verbose = FALSE)
  future::plan(future::multisession, workers = 2)
  there <- zor(x, G = 1:3, models = c("ei", "vvv"), verbose = FALSE)
  expect_identical(there$cause, here$cause)
  expect_identical(there$conditions, here$conditions)
  expect_true(all(there$conditions$class[there$conditions$model == "vvv"] == "zor_collapse"))
})

test_that("a chosen fit whose components turn by too few members of their own is flagged", {
  # z columns summing to 1.6 (rounds to 2) and 7.4 members for p = 3: the
  # first component's scatter has rank 1, a two-dimensional null space;
  # 2.5 members (three rows) leave a null space of one dimension.
  z <- cbind(c(rep(0.8, 2), rep(0, 7)), c(rep(0.2, 2), rep(1, 7)))
  flagged <- function(model, z, p) {
    tryCatch({ zor:::warn_unsupported(2L, nrow(z), model, z, p); FALSE },
             zor_too_many_components = function(w) TRUE)
  }
  cases <- list(list("vev", z, 3L, TRUE), list("eev", z, 3L, TRUE), list("vvv", z, 3L, TRUE),
                list("eee", z, 3L, FALSE), list("vei", z, 3L, FALSE), list("vev", z, 2L, FALSE),
                list("vev", cbind(c(0.8, 0.8, 0.9, rep(0, 6)), 1 - c(0.8, 0.8, 0.9, rep(0, 6))), 3L, FALSE))
  for (case in cases) {
    expect_identical(flagged(case[[1]], case[[2]], case[[3]]), case[[4]], info = case[[1]])
  }
  # Nine components of 47 observations in six variables: some components have
  # two to five members and their orientations are not determined.
  expect_warning(zor(swiss, G = 9, models = "vev", verbose = FALSE),
                 "orientation is not determined", class = "zor_too_many_components")
})
