# The model table: what every row promises the functions that read it.

registered_counts <- function() {
  registered <- getDLLRegisteredRoutines("zor")$.Fortran
  stats::setNames(vapply(registered, function(r) r$numParameters, integer(1)),
                  vapply(registered, function(r) r$name, character(1)))
}

test_that("every row's routines are registered and take the arguments the row passes", {
  counts <- registered_counts()
  n <- 10L; p <- 3L; G <- 2L
  for (model in zor:::MODEL_NAMES) {
    row <- zor:::model_info(model)
    expect_true(all(row$routines %in% names(counts)), info = model)
    # x z n p G, the row's arguments, the proportions; vinv with noise
    ms <- 5L + length(row$mstep_args(p, G, 0, 0, 0L, n)) + 1L
    # x z n p G eps tol maxi, the row's arguments; vinv with noise
    me <- function(noise) 8L + length(row$em_args(n, p, G, noise, 1L)) + noise
    one <- row$one_covariance
    sigmasq <- if (row$family$name == "diagonal") matrix(1, p, G) else rep(1, if (one) 1L else G)
    sigma <- if (one) diag(p) else array(diag(p), c(p, p, G))
    es <- length(row$family$estep_args(row, matrix(0, n, p), matrix(0, p, G), sigmasq, sigma,
                                       rep(1 / G, G), n, p, G, G, matrix(0, n, G), 0))
    expected <- c(ms = ms, msn = ms + 1L, me = me(FALSE), men = me(TRUE), lme = me(FALSE),
                  lmen = me(TRUE), es = es, esn = es + 1L, les = es, lesn = es + 1L)
    expect_equal(counts[row$routines[names(expected)]], expected,
                 ignore_attr = TRUE, info = model)
  }
})

test_that("free covariance parameters follow the volume, shape and orientation letters", {
  # volume: 1 or G; shape (det 1): p - 1 once or per component; orientation:
  # p (p - 1) / 2 once or per component; the identity has none
  count <- function(letter, G, free) switch(letter, e = free, v = G * free, i = 0)
  for (model in zor:::MODEL_NAMES) for (p in c(1L, 2L, 5L)) for (G in c(1L, 4L)) {
    form <- zor:::covariance_form(model)
    expected <- count(form[["volume"]], G, 1) + count(form[["shape"]], G, p - 1) +
      count(form[["orientation"]], G, p * (p - 1) / 2)
    expect_equal(zor:::covariance_parameters(model, G, p), expected,
                 info = sprintf("%s, p = %d, G = %d", model, p, G))
  }
  expect_identical(unname(zor:::covariance_form("vi")), c("v", "i", "i"))
})

test_that("every model's fitted covariances are what the table says it returns", {
  # one M-step per model on iris; each component's covariance read through
  # the table against the weighted scatter it must reproduce where the model
  # is unconstrained, and the constraint checked where it is not
  x <- iris_x
  z <- indicator(iris_class)
  for (model in zor:::MODEL_NAMES) {
    fit <- mstep(x, z, model)
    fit$parameters <- fit
    sigma <- lapply(1:3, function(k) zor:::component_covariance(fit, k, 4L))
    for (k in 1:3) expect_true(isSymmetric(sigma[[k]]), info = model)
    form <- zor:::covariance_form(model)
    if (form[["shape"]] == "i") {
      for (k in 1:3) expect_equal(sigma[[k]], diag(diag(sigma[[k]])[1], 4), info = model)
    }
    if (form[["orientation"]] == "i") {
      for (k in 1:3) expect_equal(sigma[[k]][upper.tri(sigma[[k]])], rep(0, 6), info = model)
    }
    if (all(form != "v")) {
      expect_equal(sigma[[2]], sigma[[1]], info = model)
    }
    if (model == "vvv") {
      scatter <- stats::cov.wt(x[iris_class == 2, ], method = "ML")$cov
      expect_equal(sigma[[2]], scatter, ignore_attr = TRUE, tolerance = 1e-10)
    }
  }
})

test_that("every agglomeration row's routines take the arguments the row passes", {
  counts <- registered_counts()
  p <- 3L
  ctl <- list(alpha = 1, beta = 1, shape = rep(1, p))
  svd <- as.list(1:7)  # lwork work v us u su svt
  for (model in zor:::HC_MODELS) {
    row <- zor:::agglomeration_info(model)
    # x n p ic ng ns, the row's arguments, then nd and d unless it reports
    # the scatter
    hc <- 6L + if (row$scatter) length(row$hc_args(ctl, p, 1L, 2L)) else
      length(row$hc_args(ctl, p, 1L)) + 2L
    # ij ns x n p ic ng, the row's arguments, nsize loglik, and info after
    # a decomposition
    lik <- 7L + length(row$lik_args(ctl, p, svd)) + 2L + row$svd
    expect_equal(counts[row$routines[c("hc", "lik")]], c(hc, lik), ignore_attr = TRUE,
                 info = model)
  }
})
