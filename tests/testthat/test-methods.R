# as.hclust(), summary() and the print methods of every result.

test_that("an ei tree from singletons becomes the hclust tree of Ward's criterion", {
  # data without ties, so that both trees make the same choices
  set.seed(11)
  x <- matrix(rnorm(240), 80, 3) + 4 * (seq_len(80) > 40)
  tree <- hc(x, "ei")
  h <- as.hclust(tree)
  ward <- stats::hclust(stats::dist(x), "ward.D2")
  # the merge cost is the increase of the within-group sum of squares,
  # half the square of the ward.D2 height
  expect_equal(h$height, sort(ward$height^2 / 2), tolerance = 1e-8)
  for (k in 2:8) {
    expect_equal(unname(table(stats::cutree(h, k), stats::cutree(ward, k)) > 0),
                 diag(k) > 0, ignore_attr = TRUE, info = k)
    # cutree() gives the partitions of partition_z()
    expect_identical(unname(table(stats::cutree(h, k), max.col(partition_z(tree, k))) > 0),
                     diag(k) > 0, info = k)
  }
  expect_setequal(h$order, seq_len(nrow(x)))
  named <- as.hclust(hc(iris[1:12, 1:4], "ei"))
  expect_identical(named$labels, rownames(iris)[1:12])
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file))
  grDevices::png(file)
  expect_error(plot(stats::as.dendrogram(h), leaflab = "none"), NA)
  grDevices::dev.off()
})

test_that("as.hclust() shows rounding-level decreases as ties and refuses other trees", {
  x <- faithful_x
  tree <- hc(x[1:6, ], "ei")
  # a decrease of a few units in the last place is rounding: shown as a tie
  dip <- tree
  dip$cost[3] <- dip$cost[2] * (1 - 4 * .Machine$double.eps)
  expect_identical(as.hclust(dip)$height, cummax(dip$cost))
  cases <- list(
    list("a decreasing cost", modifyList(tree, list(cost = replace(tree$cost, 3, tree$cost[2] / 2))),
         "its costs decrease \\(merge 3"),
    list("negative costs", suppressWarnings(hc(x, "vi")), "merge 1 has the negative cost"),
    list("no costs", hc(x, "eee"), "model eee reports the pooled scatter"),
    list("stops early", hc(x, "ei", stages = 10), "stops after 10 of the 271 merges"),
    list("starts from groups", hc(x, "ei", partition = rep(1:68, 4)), "starts from groups"),
    list("failed", modifyList(tree, list(status = "the routine rejected its input")), "it failed"))
  for (case in cases) {
    expect_error(as.hclust(case[[2]]), case[[3]], class = "zor_not_dendrogram", info = case[[1]])
  }
})

# The covariance of component k as the model stores it.
stored_covariance <- function(par, model, k, p) {
  sigma <- par[["sigma"]]
  if (!is.null(sigma)) {
    return(matrix(if (length(dim(sigma)) == 3L) sigma[, , k] else sigma, p, p))
  }
  v <- par$sigmasq
  # spherical: one variance or one per component; diagonal: p by G
  v <- if (is.null(dim(v))) rep(v[min(k, length(v))], p) else v[, k]
  diag(v, p, p)
}

# Free covariance parameters from the letters of the form: volume 1 or G,
# shape p - 1 or G(p - 1), orientation p(p - 1)/2 or G of them.
form_count <- function(form, G, p) {
  per <- c(volume = 1, shape = p - 1, orientation = p * (p - 1) / 2)
  sum(ifelse(form == "e", 1, ifelse(form == "v", G, 0)) * per[names(form)])
}

test_that("summary() and print() give every model's covariance in its form, with and without noise, for one and several components and variables", {
  data <- list(`p = 1` = iris_x[, 3], `p = 4` = iris_x)
  cases <- expand.grid(model = zor:::MODEL_NAMES, noise = c(FALSE, TRUE), G = c(1L, 3L),
                       p = names(data), stringsAsFactors = FALSE)
  for (r in seq_len(nrow(cases))) {
    case <- cases[r, ]
    info <- paste(case$model, case$p, "G =", case$G, if (case$noise) "noise")
    x <- data[[case$p]]
    p <- NCOL(x)
    fit <- zor(x, G = case$G, models = case$model, noise = case$noise, verbose = FALSE)
    expect_identical(fit$model, case$model, info = info)
    s <- summary(fit)
    printed <- capture.output(print(s))
    expect_true(any(grepl("zor model-based clustering: 150 observations",
                          capture.output(print(fit)), fixed = TRUE)), info = info)
    expect_identical(names(s$sizes), c(as.character(seq_len(case$G)), if (case$noise) "noise"),
                     info = info)
    expect_identical(sum(s$sizes), 150L, info = info)
    # the parameter count against the letters of the model's name
    letters <- strsplit(case$model, "")[[1]]
    form <- if (length(letters) == 2L) c(volume = letters[1], shape = "i", orientation = "i") else
      c(volume = letters[1], shape = letters[2], orientation = letters[3])
    k <- case$G * p + case$G - 1 + case$noise + form_count(form, case$G, p)
    expect_true(any(grepl(sprintf(", %d free parameters, BIC", k), printed, fixed = TRUE)),
                info = info)
    # the parts rebuild each stored covariance
    cov <- s$covariance
    expect_identical(cov$form, form, info = info)
    for (g in seq_len(case$G)) {
      S <- stored_covariance(fit$parameters, case$model, g, p)
      volume <- if (form[["volume"]] == "e") cov$volume else cov$volume[g]
      if (form[["shape"]] == "i") {
        expect_close(rep(if (form[["volume"]] == "e") cov$variance else cov$variance[g], p),
                     diag(S), 1e-10)
        next
      }
      expect_close(volume, det(S)^(1 / p), 1e-8)
      shape <- if (is.matrix(cov$shape)) cov$shape[, g] else cov$shape
      expect_close(prod(shape), 1, 1e-8)
      D <- if (is.null(cov$orientation)) diag(p) else
        matrix(if (length(dim(cov$orientation)) == 3L) cov$orientation[, , g] else
          cov$orientation, p)
      expect_close(D %*% diag(volume * shape, p) %*% t(D), S, 1e-8)
      if (form[["orientation"]] == "i") {
        expect_close(if (is.matrix(cov$variance)) cov$variance[, g] else cov$variance, diag(S))
      } else {
        expect_close(c(if (length(dim(cov$covariance)) == 3L) cov$covariance[, , g] else
          cov$covariance), c(S))
      }
    }
    # each part says whether it is one for every component or one per component
    for (part in names(form)[form != "i" & (p > 1L | names(form) == "volume")]) {
      heading <- if (form[[part]] == "e") paste0("^", part, " \\(every component") else
        paste0("^", part, " of each component")
      if (form[["shape"]] == "i") heading <- if (form[["volume"]] == "e")
        "^variance \\(every component, every variable" else "^variance of each component"
      expect_true(any(grepl(heading, printed)), info = paste(info, part))
    }
    expect_true(any(grepl("^uncertainty", printed)), info = info)
  }
})

test_that("summary() keeps the uncertainty quantiles and the reasons of failed fits", {
  fit <- zor(cbind(faithful_x, 5), G = 1:2, models = c("ei", "vvv"), verbose = FALSE)
  s <- summary(fit)
  expect_close(s$uncertainty[["50%"]], stats::median(fit$uncertainty))
  expect_setequal(s$failed$model, "vvv")
  expect_output(print(s), "fits without a BIC:\n  vvv, G = 1, 2: ")
})

test_that("every result has a class and a print method", {
  x <- faithful_x
  tree <- hc(x, "ei")
  z <- partition_z(tree, 2)
  par <- mstep(x, z, "vvv")
  cases <- list(
    list(estep(x, "vvv", mu = par$mu, sigma = par$sigma, pro = par$pro), "zorEStep",
         "zor E-step, model \"vvv\", 2 components, 272 observations"),
    list(par, "zorMStep", "zor M-step, model \"vvv\", 2 components"),
    list(em(x, z, "vvv"), "zorEM", "zor EM fit"),
    list(onecomponent(x, "eev"), "zorOneComponent", "zor single-component fit, model \"eev\""),
    list(tree, "zorHC", "zor agglomeration"),
    list(classlik(x, tree, "ei"), "zorClassLik", "initial partition and 271 merges"),
    list(volume(x), "zorVolume", "volume along 2 principal axes"),
    list(predict(em(x, z, "vvv"), x[c(1, 2, 4), ]), "zorPrediction",
         "observations per component (most probable): 1: 1, 2: 2"),
    list(zor(x, G = 1:2, verbose = FALSE), "zor", "zor model-based clustering"))
  for (case in cases) {
    expect_s3_class(case[[1]], case[[2]])
    expect_output(print(case[[1]]), case[[3]], fixed = TRUE, info = case[[2]])
  }
  expect_output(print(suppressWarnings(estep(x, "ei", mu = par$mu, sigmasq = 1e-20, pro = par$pro))),
                "status: a variance")
})

test_that("zor() says why it refuses agglomeration-only models, empty data and a start that degenerates", {
  expect_error(zor(faithful_x, models = c("vvv", "efv")),
               "\"efv\": an agglomeration-only model")
  for (empty in list(data.frame(), iris[, 0])) {
    expect_error(zor(empty), "'x' is a data frame without columns", class = "zor_error")
  }
  set.seed(1)
  fit <- suppressWarnings(zor(faithful_x, G = 2, models = c("ei", "vvv"), hc_subset = 2,
                              verbose = FALSE))
  expect_identical(unname(fit$reason[, "ei"]),
                   "no starting values: the subset partition into 2 groups degenerates under model ei")
  expect_match(fit$reason[, "vvv"], "under model vvv and under ei$")
})
