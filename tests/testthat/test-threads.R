# Threads inside a call give the bits of one thread, the argument and the
# option are checked, the environment is left as it was, and zor() on a
# batch scheduler's local backend gives the sequential result.

# Three overlapping clusters, enough rows (>= 8192) for the library to use
# several threads.
threaded_data <- function(n = 9000L) {
  set.seed(27)
  k <- rep(1:3, length.out = n)
  x <- matrix(rnorm(3 * n), ncol = 3) * c(1, 1.5, 2)[k] + cbind(c(0, 2, 4)[k], c(0, 1, -1)[k], 0)
  list(x = x, z = indicator(k))
}

# The fits below stop at their iteration limit on purpose.
few_iterations <- function(expr) {
  withCallingHandlers(expr, zor_convergence = function(w) invokeRestart("muffleWarning"))
}

test_that("em, estep, mstep and predict give identical results with 1 and 4 threads", {
  d <- threaded_data()
  # a few iterations only: every one of them runs the threaded paths
  for (model in c("ei", "vi", "eee", "vvv", "eev", "vev", "eei", "vvi")) {
    one <- few_iterations(em(d$x, d$z, model, maxi = 5, threads = 1))
    four <- few_iterations(em(d$x, d$z, model, maxi = 5, threads = 4))
    expect_identical(four, one, info = model)
    noisy <- lapply(c(1, 4), function(t) {
      few_iterations(em(d$x, cbind(d$z * 0.9, 0.1), model, vinv = 1e-3, equal_pro = TRUE,
                        maxi = 3, threads = t))
    })
    expect_identical(noisy[[2]], noisy[[1]], info = paste(model, "noise"))
    par <- one$parameters
    e <- lapply(c(1, 4), function(t) {
      estep(d$x, model, mu = par$mu, sigmasq = par$sigmasq, sigma = par$sigma, pro = par$pro,
            threads = t)
    })
    expect_identical(e[[2]], e[[1]], info = model)
    m <- lapply(c(1, 4), function(t) mstep(d$x, one$z, model, threads = t))
    expect_identical(m[[2]], m[[1]], info = model)
    expect_identical(predict(one, d$x, threads = 4), predict(one, d$x, threads = 1), info = model)
  }
})

test_that("the thread count is checked, read from the option, and the environment restored", {
  d <- threaded_data(200L)
  for (bad in list(0, 1.5, NA_real_, Inf, "2", c(1, 2))) {
    expect_error(em(d$x, d$z, "ei", threads = bad), "'threads' must be one whole number",
                 class = "zor_error")
  }
  previous <- options(zor.threads = -1)
  on.exit(options(previous), add = TRUE)
  expect_error(estep(d$x, "ei", mu = matrix(0, 3, 3), sigmasq = 1),
               "the option 'zor.threads' must be one whole number", class = "zor_error")
  options(zor.threads = 3)
  old <- Sys.getenv("ZOR_THREADS", unset = NA)
  on.exit(if (is.na(old)) Sys.unsetenv("ZOR_THREADS") else Sys.setenv(ZOR_THREADS = old),
          add = TRUE)
  Sys.setenv(ZOR_THREADS = "7")
  expect_identical(few_iterations(em(d$x, d$z, "vvv", maxi = 3)),
                   few_iterations(em(d$x, d$z, "vvv", maxi = 3, threads = 1)))
  expect_identical(Sys.getenv("ZOR_THREADS"), "7")
  Sys.unsetenv("ZOR_THREADS")
  expect_error(mstep(d$x, d$z, "ei", threads = 0), "'threads'")
  expect_identical(Sys.getenv("ZOR_THREADS", unset = NA), NA_character_)
})

test_that("zor() with threads, and on future.batchtools' local backend, gives the sequential result", {
  skip_if_not_installed("future.batchtools")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  d <- threaded_data()
  run <- function(threads) {
    set.seed(8)  # the subset of the start is drawn at random
    zor(d$x, G = 1:3, models = c("vi", "vvv"), hc_subset = 300, verbose = FALSE,
        threads = threads)
  }
  reference <- run(1)
  expect_identical(run(4), reference)
  # the backend's registries go to a temporary directory
  cache <- options(future.cache.path = file.path(tempdir(), "zor-batchtools"))
  on.exit(options(cache), add = TRUE)
  future::plan(future.batchtools::batchtools_local)
  expect_identical(run(4), reference)
})
