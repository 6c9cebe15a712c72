# Odd but well-formed input (tiny n, one variable, duplicated or constant
# data, huge values, zero and negative eps, noise, equal proportions) must
# give either a result with a status or one of the interface's own errors
# (raised without a call), never an internal R error or a crash.

own_error_or_result <- function(expr) {
  tryCatch({ suppressWarnings(expr); TRUE },
           error = function(e) is.null(conditionCall(e)))
}

test_that("every function answers odd input with a result or its own error", {
  set.seed(20261222)
  models <- c("ei", "vi", "eee", "vvv", "eev", "vev")
  for (iter in 1:120) {
    n <- sample(c(1:6, 20), 1); p <- sample(1:3, 1); G <- sample(1:3, 1)
    x <- switch(sample(4, 1), matrix(rnorm(n * p), n), matrix(round(rnorm(n * p)), n),
                matrix(0, n, p), matrix(rnorm(n * p) * 1e150, n))
    noise <- runif(1) < 0.3
    z <- matrix(0, n, G + noise)
    z[cbind(seq_len(n), sample(G + noise, n, TRUE))] <- 1
    if (runif(1) < 0.5) z <- z + runif(length(z))
    model <- sample(models, 1)
    eps <- sample(c(0, 1e-10, -1e-4, 1), if (model %in% c("eev", "vev")) 2 else 1, TRUE)
    vinv <- if (noise) 0.01
    equal <- runif(1) < 0.3
    info <- sprintf("iteration %d, model %s, n %d, p %d, G %d", iter, model, n, p, G)
    expect_true(own_error_or_result(mstep(x, z, model, vinv = vinv, equal_pro = equal,
                                          eps = eps)), info = info)
    expect_true(own_error_or_result(em(x, z, model, vinv = vinv, equal_pro = equal, eps = eps,
                                       maxi = if (model == "vev") c(20, 5) else 20)),
                info = info)
    S <- array(0, c(p, p, G))
    for (k in 1:G) S[, , k] <- crossprod(matrix(rnorm(p * p), p)) * sample(c(1, 0), 1)
    expect_true(own_error_or_result(
      estep(x, model, matrix(rnorm(p * G), p), sigmasq = rep(1, if (model == "ei") 1 else G),
            sigma = if (model == "eee") S[, , 1] else S, pro = rep(1 / (G + noise), G + noise),
            vinv = vinv, equal_pro = equal, eps = abs(eps))), info = info)
    expect_true(own_error_or_result(onecomponent(x, model)), info = info)
    expect_true(own_error_or_result(volume(x)), info = info)
    if (n >= 2) {
      hm <- sample(c("ei", "vi", "eee", "vvv", "efv", "vfv"), 1)
      part <- if (runif(1) < 0.5) NULL else sample(1:max(2, n %/% 2), n, TRUE)
      expect_true(own_error_or_result({
        tree <- hc(x, hm, partition = part)
        classlik(x, tree, hm)
      }), info = paste(info, "agglomeration", hm))
    }
  }
})
