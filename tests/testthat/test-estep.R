st <- group_stats(iris_x, iris_class)
n <- nrow(iris_x); p <- ncol(iris_x); G <- 3L
pro <- st$n / n
pooled <- Reduce(`+`, lapply(1:G, function(k) st$n[k] * st$sigma[, , k])) / n
spherical <- function(s2) array(unlist(lapply(rep_len(s2, G), function(s) s * diag(p))),
                                c(p, p, G))

# model, the parameter passed, and the covariance array the reference uses
cases <- list(
  list(model = "ei", args = list(sigmasq = 0.3), sigma = spherical(0.3)),
  list(model = "vi", args = list(sigmasq = c(0.1, 0.2, 0.3)), sigma = spherical(c(0.1, 0.2, 0.3))),
  list(model = "eee", args = list(sigma = pooled), sigma = array(pooled, c(p, p, G))),
  list(model = "vvv", args = list(sigma = st$sigma), sigma = st$sigma),
  list(model = "eev", args = list(sigma = st$sigma), sigma = st$sigma),
  list(model = "vev", args = list(sigma = st$sigma), sigma = st$sigma))

test_that("E-steps agree with mixture densities computed from mahalanobis()", {
  vinv <- 1 / prod(apply(iris_x, 2, function(v) diff(range(v))))
  for (case in cases) {
    for (noise in c(FALSE, TRUE)) {
      for (equal in c(FALSE, TRUE)) {
        code <- if (case$model %in% c("eev", "vev")) "xev" else case$model
        w <- if (equal) rep(1 / (G + noise), G + noise) else
          if (noise) c(pro * 0.9, 0.1) else pro
        ref <- mixture(iris_x, st$mu, case$sigma, w, if (noise) vinv)
        out <- do.call(estep, c(list(iris_x, case$model, mu = st$mu, pro = w,
                                     vinv = if (noise) vinv, equal_pro = equal), case$args))
        info <- sprintf("%s noise=%s equal_pro=%s", case$model, noise, equal)
        expect_identical(out$status, "ok", info = info)
        expect_close(out$loglik, ref$loglik)
        expect_close(out$z, ref$z, 1e-8)
        expect_identical(dim(out$z), c(n, G + noise))
      }
    }
  }
})

test_that("E-step failures are reported as a status and a warning, not a number", {
  singular <- st$sigma
  singular[, , 2] <- tcrossprod(1:p)  # rank one
  for (model in c("vvv", "eev")) {
    expect_warning(out <- estep(iris_x, model, st$mu, sigma = singular, pro = pro),
                   "not positive definite")
    expect_true(is.na(out$loglik))
    expect_true(all(is.na(out$z)))
  }
  expect_warning(out <- estep(iris_x, "ei", st$mu, sigmasq = 0.5, pro = pro, eps = 1),
                 "variance is at or below")
  expect_identical(out$status, "a variance is at or below 'eps'")
})

test_that("estep() leaves the caller's objects untouched and keeps the row names", {
  x <- iris_x[1:20, ]
  rownames(x) <- paste0("obs", 1:20)
  S <- st$sigma
  x0 <- x; S0 <- S
  out <- estep(x, "eev", st$mu, sigma = S, pro = pro)
  expect_identical(x, x0)
  expect_identical(S, S0)
  expect_identical(rownames(out$z), rownames(x))
})

test_that("estep() rejects bad arguments with a message naming them", {
  good <- list(x = iris_x, model = "vvv", mu = st$mu, sigma = st$sigma, pro = pro)
  bad <- list(
    list(list(x = letters), "'x' must be a numeric matrix"),
    list(list(x = replace(iris_x, 5, NA)), "'x' must not contain missing"),
    list(list(x = datasets::iris), "'x' must have numeric columns only"),
    list(list(model = "xyz"), "'model' must be one of"),
    list(list(model = c("vvv", "eee")), "'model' must be one of"),
    list(list(mu = st$mu[-1, ]), "'mu' must have one row per variable"),
    list(list(pro = pro[-1]), "'pro' must be a vector of 3"),
    list(list(pro = c(0.5, 0.5, 0.5)), "'pro' must sum to 1"),
    list(list(pro = c(-0.5, 1, 0.5)), "'pro' must contain non-negative"),
    list(list(sigma = st$sigma[, , 1:2]), "'sigma' must be a 4 by 4 by 3 array"),
    list(list(sigma = replace(st$sigma, 2, 5)), "'sigma' must be symmetric"),
    list(list(vinv = -1), "'vinv' must be greater than 0"),
    list(list(eps = -1), "'eps' must not be less than 0"),
    list(list(eps = c(1, 2)), "'eps' must be a finite number"),
    list(list(equal_pro = NA), "'equal_pro' must be TRUE or FALSE"),
    list(list(model = "vi", sigma = NULL, sigmasq = c(1, -1, 1)), "'sigmasq' must be 3 positive"))
  for (b in bad) {
    args <- utils::modifyList(good, b[[1]])
    expect_error(do.call(estep, args), b[[2]], fixed = TRUE)
  }
  expect_error(estep(iris_x, "eev", st$mu, sigma = st$sigma, pro = pro, eps = 1),
               "'eps' must be a vector of 2 finite numbers", fixed = TRUE)
})
