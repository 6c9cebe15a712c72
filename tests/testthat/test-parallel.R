# zor() under parallel future plans gives the sequential result,
# identical in every number; the plans start local worker processes.

plans <- list(
  multisession = function() future::plan(future::multisession, workers = 2),
  cluster = function() future::plan(future::cluster, workers = 2)
)

# Two blobs and a few outliers, large enough for a subset start.
parallel_data <- function() {
  set.seed(21)
  rbind(matrix(rnorm(900), ncol = 3), sweep(matrix(rnorm(900), ncol = 3), 2, c(4, 4, 0), "+"),
        matrix(runif(30, -8, 12), ncol = 3))
}

run_both <- function(x, ...) {
  set.seed(8)
  subset <- zor(x, G = 1:4, hc_subset = 150, verbose = FALSE, ...)
  list(subset = subset,
       all = zor(x[1:200, ], G = 1:3, models = c("eee", "vev"), noise = TRUE,
                       verbose = FALSE, ...),
       # a second start drawn with the random number generator
       kmeans = zor(x, G = 1:3, models = c("vi", "vvv"), hc_subset = 150, kmeans_start = TRUE,
                    verbose = FALSE, ...))
}

test_that("multisession and cluster plans give results identical to sequential", {
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  x <- parallel_data()
  reference <- run_both(x)
  expect_identical(reference$subset$start$method, "subset")
  # the refined start (EM on the subset) runs inside the workers; eve and evv
  # at G = 3, 4 collapse on these outliers (a common volume leaves the
  # outliers' component a needle) and start from the subset's partition
  how <- reference$subset$start$how[-1, ]
  expect_true(all(how[, setdiff(colnames(how), c("eve", "evv"))] == "subset EM"))
  for (name in names(plans)) {
    plans[[name]]()
    expect_equal(future::nbrOfWorkers(), 2)
    expect_identical(run_both(x), reference, info = name)
    future::plan(future::sequential)
  }
})

test_that("a fit that fails in a worker comes back as its reason", {
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  # enough rows that every fit is a future of its own
  set.seed(5)
  x <- matrix(c(rnorm(25000), rnorm(25000, 6)), ncol = 1)
  frame <- zor:::invariant_frame(x)
  labels <- as.integer(frame$x[, 1] > 3) + 1L
  tasks <- list(
    # labels that do not fit the rows break the start inside the worker
    list(model = "vvv", G = 2L, seed = list(rows = NULL, labels = c(1L, 2L, 5L), z = NULL, G = 2L)),
    list(model = "ei", G = 1L, seed = list(rows = NULL, labels = NULL, z = NULL, G = 1L)),
    list(model = "vi", G = 2L, seed = list(rows = NULL, labels = labels, z = NULL, G = 2L)))
  settings <- list(vinv = NULL, noise_fraction = 0.1, equal_pro = FALSE)
  data <- list(fit = frame$fit, scale = frame$scale)
  out <- zor:::dispatch_fits(tasks, data, settings, function(...) NULL)
  expect_match(out[[1]]$reason, "^the fit failed: ")
  expect_true(is.na(out[[1]]$loglik))
  expect_identical(vapply(out, `[[`, "", "model"), c("vvv", "ei", "vi"))
  expect_true(all(is.finite(c(out[[2]]$loglik, out[[3]]$loglik))))
  future::plan(future::sequential)
  expect_identical(zor:::dispatch_fits(tasks, data, settings, function(...) NULL), out)
})

test_that("a worker that dies leaves the fits to the calling process, with a warning", {
  workers <- parallel::makePSOCKcluster(2)
  old <- future::plan(future::cluster, workers = workers)
  on.exit({
    future::plan(old)
    for (node in workers) try(close(node$con), silent = TRUE)
  }, add = TRUE)
  x <- parallel_data()
  pids <- unlist(parallel::clusterCall(workers, Sys.getpid))
  tools::pskill(pids[1], tools::SIGKILL)
  Sys.sleep(0.5)
  set.seed(8)
  expect_warning(fit <- zor(x, G = 1:3, hc_subset = 150, verbose = FALSE),
                 class = "zor_failure")
  future::plan(future::sequential)
  set.seed(8)
  expect_identical(fit, zor(x, G = 1:3, hc_subset = 150, verbose = FALSE))
})

test_that("workers load zor from the caller's private library, whatever their own libraries", {
  lib <- dirname(getNamespaceInfo("zor", "path"))
  # workers that see every library of this session but zor's own, as after
  # R CMD INSTALL -l and library(zor, lib.loc = ...)
  others <- setdiff(normalizePath(.libPaths()), normalizePath(lib))
  needed <- c("future", "globals", "listenv", "parallelly", "digest", "progressr")
  skip_if(any(normalizePath(dirname(find.package(needed))) == normalizePath(lib)),
          "zor's library also holds the future framework")
  rscript <- c("env", "R_LIBS=", "R_LIBS_USER=NULL", "R_LIBS_SITE=NULL",
               file.path(R.home("bin"), "Rscript"))
  workers <- parallelly::makeClusterPSOCK(2L, rscript = rscript, rscript_libs = others)
  old <- future::plan()
  on.exit({
    future::plan(old)
    parallel::stopCluster(workers)
  }, add = TRUE)
  future::plan(future::cluster, workers = workers)
  blind <- future::value(future::future(nzchar(system.file(package = "zor")), packages = character(0)))
  skip_if(blind, "the workers find zor in their own libraries")
  x <- parallel_data()
  set.seed(8)
  expect_no_warning(fit <- zor(x, G = 1:3, hc_subset = 150, verbose = FALSE))
  # the fits ran in the workers, which loaded the caller's copy of zor
  paths <- unlist(parallel::clusterEvalQ(workers, getNamespaceInfo("zor", "path")))
  expect_identical(unique(normalizePath(paths)), normalizePath(getNamespaceInfo("zor", "path")))
  future::plan(future::sequential)
  set.seed(8)
  expect_identical(fit, zor(x, G = 1:3, hc_subset = 150, verbose = FALSE))
})

test_that("an error from a broken plan is caught, named and the fits rerun here", {
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  x <- parallel_data()
  set.seed(8)
  reference <- zor(x, G = 1:3, hc_subset = 150, verbose = FALSE)
  # a plan whose futures fail with an ordinary error, not a FutureError
  broken <- function(expr, ...) stop("this plan cannot run futures")
  class(broken) <- c("broken", "future", "function")
  future::plan(broken)
  set.seed(8)
  expect_warning(fit <- zor(x, G = 1:3, hc_subset = 150, verbose = FALSE),
                 "could not run on the future plan \\(simpleError: this plan cannot run futures\\)",
                 class = "zor_failure")
  expect_identical(fit, reference)
})
