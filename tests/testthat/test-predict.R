# predict(), logLik(), nobs(), fitted() and the model-choice criteria,
# checked against mixture densities written out in R.

# Per-row component terms pro_k f_k(x_i) (and the noise term) of a fitted
# mixture, from its means, covariances and proportions.
mixture_terms <- function(x, fit) {
  par <- fit$parameters
  p <- ncol(x)
  sigma <- switch(fit$model,
                  ei = array(diag(par$sigmasq, p), c(p, p, fit$G)),
                  vi = array(sapply(par$sigmasq, function(s) diag(s, p)), c(p, p, fit$G)),
                  eee = array(par$sigma, c(p, p, fit$G)),
                  par$sigma)
  terms <- sapply(seq_len(fit$G), function(k) {
    par$pro[k] * exp(log_dnorm(x, par$mu[, k], sigma[, , k]))
  })
  terms <- matrix(terms, nrow(x))
  if (fit$noise) terms <- cbind(terms, par$pro[fit$G + 1] * fit$vinv)
  terms
}

test_that("predict() gives the mixture's conditional probabilities, classes and log-densities", {
  x <- iris_x
  start <- indicator(iris_class)
  new <- as.data.frame(rbind(x[c(1, 60, 120), ], c(8, 2, 1, 3)))
  for (model in c("ei", "vi", "eee", "vvv", "eev", "vev")) {
    for (noise in c(FALSE, TRUE)) {
      info <- paste(model, if (noise) "with noise")
      vinv <- if (noise) volume(x)$vinv / 10 else NULL
      fit <- em(x, if (noise) cbind(start * 0.95, 0.05) else start, model, vinv = vinv)
      # columns matched by name, whatever their order in the new data
      pr <- predict(fit, new[, 4:1])
      terms <- mixture_terms(as.matrix(new), fit)
      expect_close(pr$logdens, log(rowSums(terms)), 1e-9)
      expect_close(pr$z, terms / rowSums(terms), 1e-8)
      # the same as estep() at the fitted parameters, up to rounding (predict
      # forms the probabilities from log-densities)
      par <- fit$parameters
      direct <- estep(new, model, mu = par$mu, sigmasq = par$sigmasq, sigma = par$sigma,
                      pro = par$pro, vinv = vinv)
      expect_equal(pr$z, direct$z, tolerance = 1e-12, info = info)
      expect_equal(pr$loglik, direct$loglik, tolerance = 1e-12, info = info)
      # the most probable component, the noise column as 0: the outlying
      # fourth point goes to the noise component when there is one
      expected <- max.col(terms)
      expected[expected == fit$G + 1L] <- 0L
      expect_identical(unname(pr$classification), expected, info = info)
      if (noise) expect_identical(pr$classification[[4]], 0L, info = info)
      expect_close(sum(predict(fit, x)$logdens), fit$loglik, 1e-10)
    }
  }
})

test_that("predict() on a clustering result defaults to its data and checks new data", {
  fit <- zor(faithful, G = 1:3, verbose = FALSE)
  pr <- predict(fit)
  expect_s3_class(pr, "zorPrediction")
  expect_close(sum(pr$logdens), fit$loglik[as.character(fit$components), fit$model], 1e-10)
  expect_identical(predict(fit, faithful[1:5, 2:1])$z, pr$z[1:5, ])
  expect_output(print(pr), "zor prediction, model \"eee\", 3 components, 272 observations")
  cases <- list(
    list(faithful[, 1, drop = FALSE], "'newdata' lacks the variable 'waiting' of the fit"),
    list(matrix(1, 3, 3), "'newdata' must have the fit's 2 variables as columns, not 3"),
    list(matrix(NA_real_, 3, 2), "'newdata' must not contain missing"),
    list("a", "'newdata' must be a numeric matrix"))
  for (case in cases) expect_error(predict(fit, case[[1]]), case[[2]], fixed = TRUE)
  expect_error(predict(fit$fit), "'newdata' is needed")
  # with noise, in other units: the fitted noise density in the data's units
  set.seed(3)
  noisy <- 1000 * rbind(faithful_x, cbind(runif(30, 1, 6), runif(30, 40, 100)))
  nf <- zor(noisy, G = 2:3, models = c("eee", "vvv"), noise = TRUE, verbose = FALSE)
  np <- predict(nf)
  expect_close(sum(np$logdens), nf$loglik[as.character(nf$components), nf$model], 1e-10)
  expect_true(any(np$classification == 0L))
  # unnamed new data are taken by position
  expect_identical(predict(fit, unname(as.matrix(faithful[1:5, ])))$z, pr$z[1:5, ],
                   ignore_attr = TRUE)
})

test_that("logLik() counts the free parameters so that BIC() and AIC() agree with the table", {
  # model, G, noise, equal_pro, p and the parameters counted by hand:
  # means + free proportions + covariance parameters
  cases <- list(
    list("vvv", 3, FALSE, FALSE, 2, 6 + 2 + 9),
    list("ei", 2, TRUE, FALSE, 4, 8 + 2 + 1),
    list("vi", 3, FALSE, TRUE, 4, 12 + 0 + 3),
    list("eee", 2, TRUE, TRUE, 4, 8 + 0 + 10),
    list("eev", 3, FALSE, FALSE, 4, 12 + 2 + (1 + 3 + 3 * 6)),
    list("vev", 2, TRUE, FALSE, 2, 4 + 2 + (2 + 1 + 2 * 1)))
  for (case in cases) {
    x <- if (case[[5]] == 2) faithful_x else iris_x
    fit <- suppressWarnings(zor(x, G = case[[2]], models = case[[1]], noise = case[[3]],
                                      equal_pro = case[[4]], verbose = FALSE))
    info <- paste(case[1:4], collapse = " ")
    ll <- logLik(fit)
    k <- case[[6]]
    n <- nrow(x)
    expect_identical(attr(ll, "df"), k, info = info)
    expect_identical(attr(ll, "nobs"), n, info = info)
    expect_equal(stats::BIC(fit), -fit$bic[1, 1], info = info)
    expect_equal(stats::BIC(fit), -2 * as.numeric(ll) + k * log(n), info = info)
    expect_equal(stats::AIC(fit), -2 * as.numeric(ll) + 2 * k, info = info)
    expect_identical(nobs(fit), n)
    if (case[[4]]) {
      expect_close(fit$parameters$pro, rep(1 / (case[[2]] + case[[3]]), case[[2]] + case[[3]]))
    }
  }
  fit <- em(faithful_x, partition_z(hc(faithful_x, "ei"), 2), "vvv")
  expect_identical(attr(logLik(fit), "df"), 4 + 1 + 6)
  expect_identical(nobs(fit), 272L)
  expect_identical(unname(fitted(fit)), max.col(fit$z, ties.method = "first"))
})

test_that("ICL is BIC with the classification penalty and can choose the model", {
  x <- faithful_x
  fit <- zor(x, G = 1:4, models = c("eee", "vvv", "vi"), verbose = FALSE)
  # at the fitted parameters, log f(x_i) + log max_k z_ik is the log of the
  # largest term pro_k f_k(x_i)
  for (model in c("eee", "vvv", "vi")) {
    for (G in 2:4) {
      f <- zor(x, G = G, models = model, verbose = FALSE)$fit
      terms <- mixture_terms(x, f)
      k <- attr(logLik(f), "df")
      icl <- 2 * sum(log(apply(terms, 1, max))) - k * log(nrow(x))
      expect_equal(fit$icl[as.character(G), model], icl, tolerance = 1e-10,
                   info = paste(model, G))
    }
  }
  expect_equal(fit$icl["1", ], fit$bic["1", ])
  by_icl <- zor(x, G = 1:4, models = c("eee", "vvv", "vi"), criterion = "ICL",
                      verbose = FALSE)
  best <- arrayInd(which.max(by_icl$icl), dim(by_icl$icl))
  expect_identical(c(by_icl$components, by_icl$model),
                   c(as.integer(rownames(by_icl$icl)[best[1]]), colnames(by_icl$icl)[best[2]]))
  expect_false(identical(by_icl$components, fit$components))
  expect_identical(by_icl$bic, fit$bic)
  expect_output(print(by_icl), "chosen by ICL")
  expect_error(zor(x, criterion = "AIC"), "'criterion' must be \"BIC\" or \"ICL\"")
})

# log of the mixture density and the probabilities of every row from the
# parameters, each row's largest log term subtracted (written out here)
log_mixture <- function(x, fit) {
  par <- fit$parameters
  p <- ncol(x)
  terms <- sapply(seq_len(fit$G), function(k) {
    log(par$pro[k]) + log_dnorm(x, par$mu[, k], matrix(zor:::component_covariance(fit, k, p), p, p))
  })
  terms <- matrix(terms, nrow(x))
  if (fit$noise) terms <- cbind(terms, log(par$pro[fit$G + 1]) + log(fit$vinv))
  top <- apply(terms, 1, max)
  list(logdens = top + log(rowSums(exp(terms - top))), z = exp(terms - top) / rowSums(exp(terms - top)))
}

test_that("predict() far from every component gives probabilities, a class and a finite log-density", {
  fit <- zor(faithful, verbose = FALSE)
  far <- data.frame(eruptions = c(15, 3, -40), waiting = c(50, 70, 300))
  pr <- predict(fit, far)
  direct <- log_mixture(as.matrix(far), fit$fit)
  expect_identical(pr$status, "ok")
  expect_true(all(is.finite(pr$z)))
  expect_equal(unname(rowSums(pr$z)), rep(1, 3))
  expect_close(unname(pr$z), direct$z, 1e-8)
  expect_close(unname(pr$logdens), direct$logdens, 1e-10)
  expect_identical(unname(pr$classification), max.col(direct$z))
  expect_close(pr$loglik, sum(direct$logdens), 1e-10)
  # with a noise component the far row goes to the noise
  noisy <- zor(faithful, G = 2:3, models = "vvv", noise = TRUE, verbose = FALSE)
  expect_identical(unname(predict(noisy, far)$classification[c(1, 3)]), c(0L, 0L))
})

test_that("predict() works for fits to one variable", {
  fit <- zor(faithful$waiting, verbose = FALSE)
  pr <- predict(fit)
  par <- fit$parameters
  sd <- sqrt(vapply(seq_len(fit$components), function(k)
    zor:::component_covariance(fit$fit, k, 1L), 1))
  dens <- sapply(seq_len(fit$components), function(k)
    par$pro[k] * dnorm(faithful$waiting, par$mu[, k], sd[k]))
  expect_close(unname(pr$logdens), log(rowSums(dens)), 1e-10)
  expect_close(pr$loglik, fit$loglik[as.character(fit$components), fit$model], 1e-10)
  expect_identical(dim(predict(fit, c(50, 80, 200))$z), c(3L, fit$components))
  one <- em(matrix(faithful$waiting), indicator(rep(1:2, 136)), "vvi")
  expect_identical(unname(predict(one, matrix(c(50, 80)))$classification),
                   max.col(log_mixture(matrix(c(50, 80)), one)$z))
})

test_that("new data are matched by name, unused columns ignored, names checked at fit time", {
  fit <- zor(faithful, G = 1:3, verbose = FALSE)
  ref <- predict(fit, faithful[1:5, ])
  # an id column and a column of NA are not looked at
  extra <- data.frame(id = letters[1:5], faithful[1:5, 2:1], junk = NA)
  expect_identical(predict(fit, extra)$z, ref$z)
  m <- cbind(junk = NA, as.matrix(faithful[1:5, ]))
  expect_identical(predict(fit, m)$z, ref$z)
  # a needed name twice is refused rather than the first one taken
  twice <- cbind(as.matrix(faithful[1:5, ]), waiting = 0)
  expect_error(predict(fit, twice), "more than one column named 'waiting'", class = "zor_error")
  # no rows: an empty prediction
  empty <- predict(fit, faithful[0, ])
  expect_identical(dim(empty$z), c(0L, fit$components))
  expect_length(empty$classification, 0L)
  expect_length(empty$logdens, 0L)
  expect_identical(empty$loglik, 0)
  # duplicated names are refused when fitting; a column without a name is
  # named by its position, as the columns of a matrix without names are
  x <- faithful_x
  colnames(x) <- c("a", "a")
  expect_error(zor(x, G = 1:2, verbose = FALSE), "need distinct names", class = "zor_error")
  for (names in list(c("a", NA), c("", "b"))) {
    colnames(x) <- names
    fit <- zor(x, G = 1:2, verbose = FALSE)
    expect_identical(rownames(fit$parameters$mu), ifelse(is.na(names) | names == "", c("x1", "x2"), names))
    expect_identical(predict(fit)$status, "ok")
    expect_error(predict(fit, x), "lacks the variable", class = "zor_error")
  }
  # an em() fit on such columns is matched by position, with a warning
  colnames(x) <- c("a", "a")
  one <- em(x, indicator(rep(1:2, 136)), "vvv")
  expect_warning(pr <- predict(one, x[1:3, ]), "matched by position", class = "zor_warning")
  expect_close(unname(pr$logdens), log_mixture(unname(x[1:3, ]), one)$logdens, 1e-10)
})
