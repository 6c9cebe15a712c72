st <- group_stats(iris_x, iris_class)
n <- nrow(iris_x); p <- ncol(iris_x); G <- 3L
z <- indicator(iris_class)

loglik_of <- function(fit, sigma) {
  mixture(iris_x, fit$mu, sigma, if (is.null(fit$vinv)) fit$pro else fit$pro, fit$vinv)$loglik
}

test_that("M-steps on a hard partition give the group means and cov.wt covariances", {
  pooled <- Reduce(`+`, lapply(1:G, function(k) st$n[k] * st$sigma[, , k])) / n
  W <- lapply(1:G, function(k) st$n[k] * st$sigma[, , k])
  for (model in c("ei", "vi", "eee", "vvv", "eev", "vev")) {
    fit <- mstep(iris_x, z, model)
    expect_identical(fit$status, "ok", info = model)
    expect_close(fit$mu, st$mu)
    expect_close(fit$pro, st$n / n)
    sigma <- switch(model,
      ei = array(diag(sum(sapply(W, function(w) sum(diag(w)))) / (n * p), p), c(p, p, G)),
      vi = array(unlist(lapply(1:G, function(k) diag(sum(diag(W[[k]])) / (st$n[k] * p), p))),
                 c(p, p, G)),
      eee = array(pooled, c(p, p, G)),
      vvv = st$sigma,
      fit$sigma)
    if (model %in% c("eee", "vvv")) {
      expect_close(if (model == "eee") array(fit$sigma, c(p, p, G)) else fit$sigma, sigma)
    }
    if (model %in% c("ei", "vi")) expect_close(fit$sigmasq, sigma[1, 1, if (model == "ei") 1 else 1:G])
    expect_close(fit$loglik, loglik_of(fit, sigma), 1e-9)
  }
})

test_that("with equal proportions the log-likelihood uses 1/G (1/(G+1) with noise)", {
  for (model in c("ei", "vi", "eee", "vvv", "eev", "vev")) {
    for (noise in c(FALSE, TRUE)) {
      zz <- if (noise) cbind(z * 0.9, 0.1) else z
      fit <- mstep(iris_x, zz, model, vinv = if (noise) 1e-3, equal_pro = TRUE)
      info <- sprintf("%s noise=%s", model, noise)
      expect_identical(fit$status, "ok", info = info)
      expect_close(fit$pro, rep(1 / (G + noise), G + noise))
      sigma <- switch(model,
        ei = array(diag(fit$sigmasq, p), c(p, p, G)),
        vi = array(unlist(lapply(fit$sigmasq, function(s) diag(s, p))), c(p, p, G)),
        eee = array(fit$sigma, c(p, p, G)),
        fit$sigma)
      ref <- mixture(iris_x, fit$mu, sigma, fit$pro, if (noise) 1e-3)
      expect_close(fit$loglik, ref$loglik, 1e-9)
    }
  }
})

test_that("eev and vev M-steps give covariances of one shape and the closed-form eev volume", {
  W <- lapply(1:G, function(k) st$n[k] * st$sigma[, , k])
  omega <- sapply(W, function(w) eigen(w, symmetric = TRUE)$values)
  h <- rowSums(omega)
  lambda <- exp(mean(log(h))) / n
  shape <- h / exp(mean(log(h)))
  eev <- mstep(iris_x, z, "eev")
  expect_close(eev$scale, lambda)
  expect_close(eev$shape, shape)
  for (k in 1:G) {
    expect_close(eigen(eev$sigma[, , k], symmetric = TRUE)$values, lambda * shape, 1e-9)
    # same orientation as the group's own scatter
    Dk <- eigen(W[[k]], symmetric = TRUE)$vectors
    expect_close(eev$sigma[, , k], Dk %*% diag(lambda * shape) %*% t(Dk), 1e-9)
  }
  vev <- mstep(iris_x, z, "vev", tol = 1e-12, maxi = 1000)
  expect_identical(vev$status, "ok")
  for (k in 1:G) {
    ev <- eigen(vev$sigma[, , k], symmetric = TRUE)$values
    expect_close(ev / prod(ev)^(1 / p), vev$shape, 1e-8)
    expect_close(prod(ev)^(1 / p), vev$scale[k], 1e-8)
  }
  expect_close(prod(vev$shape), 1, 1e-12)
  # without inner passes vev keeps the eev start: one volume for all
  start <- mstep(iris_x, z, "vev", maxi = 0)
  expect_close(start$scale, rep(lambda, G))
  expect_close(start$shape, shape)
  expect_identical(start$inner, list(iterations = 0L, change = NA_real_))
})

test_that("noise M-steps estimate the noise proportion from its column", {
  vinv <- 1e-3
  zn <- cbind(z * 0.9, 0.1)
  for (model in c("ei", "vi", "eee", "vvv", "eev", "vev")) {
    fit <- mstep(iris_x, zn, model, vinv = vinv)
    expect_identical(fit$status, "ok", info = model)
    expect_close(fit$pro, c(0.9 * st$n / n, 0.1))
    expect_close(fit$mu, st$mu)
  }
})

test_that("a degenerate M-step is reported and a negative eps regularises instead", {
  x <- rbind(iris_x[1:10, ], iris_x[1:10, ])
  x[, 4] <- x[, 1] + x[, 2]   # rank three
  zz <- indicator(rep(1:2, each = 10))
  expect_warning(fit <- mstep(x, zz, "vvv", eps = 1e-8), "too ill-conditioned")
  expect_true(is.na(fit$loglik))
  expect_null(fit$sigma)
  reg <- mstep(x, zz, "vvv", eps = -1e-4)
  expect_identical(reg$status, "ok")
  expect_true(is.finite(reg$loglik))
})

test_that("mstep() rejects bad z and controls", {
  bad <- list(
    list(list(z = z[-1, ]), "'z' must have one row per observation (150), not 149"),
    list(list(z = -z), "'z' must not contain negative values"),
    list(list(z = cbind(z, 0)), "column 4 of 'z' has zero total weight"),
    list(list(z = replace(z, 3, NaN)), "'z' must not contain missing"),
    list(list(z = "a"), "'z' must be a numeric matrix"),
    list(list(eps = NA_real_), "'eps' must be a finite number"),
    list(list(tol = 1e-3), "'tol' and 'maxi' control the inner iteration"),
    list(list(model = "efv"), "'model' must be one of"))
  for (b in bad) {
    args <- utils::modifyList(list(x = iris_x, z = z, model = "vvv"), b[[1]])
    expect_error(do.call(mstep, args), b[[2]], fixed = TRUE)
  }
  expect_error(mstep(iris_x, z, "vev", maxi = -1), "'maxi' must be a whole number")
  expect_error(mstep(iris_x, cbind(z[, 1]), "vvv", vinv = 1),
               "'z' must have at least one column per component plus the noise column")
  expect_error(mstep(iris_x[1:3, ], matrix(1, 3, 1), "vvv"), "needs at least as many observations")
})
