# No wrapper reports "ok" on a result that is not finite or not meaningful:
# each such result gets a status naming the cause and a warning of the
# cause's class.

x <- faithful_x
two_means <- cbind(c(2, 55), c(4.3, 80))
huge_Sigma <- array(diag(1e308, 2), c(2, 2, 2))
set.seed(3)
wide <- matrix(rnorm(400 * 100), 400)

status_cases <- list(
  # label, call, warning class (NULL: none), pattern of the status
  list("estep ei, variance 1e308",
       quote(estep(x, "ei", mu = two_means, sigmasq = 1e308, pro = c(.5, .5))),
       "zor_overflow", "probabilities are not finite"),
  list("estep vvv, covariance 1e308",
       quote(estep(x, "vvv", mu = two_means, sigma = huge_Sigma, pro = c(.5, .5))),
       "zor_overflow", "probabilities are not finite"),
  list("estep vev, covariance 1e308",
       quote(estep(x, "vev", mu = two_means, sigma = huge_Sigma, pro = c(.5, .5))),
       "zor_overflow", "probabilities are not finite"),
  list("estep far from both means",
       quote(estep(x, "ei", mu = two_means * 1e3, sigmasq = 1e-2, pro = c(.5, .5))),
       "zor_underflow", "every component density underflows"),
  list("onecomponent ei at 1e300", quote(onecomponent(x * 1e300, "ei")),
       "zor_overflow", "squared data exceed"),
  list("onecomponent eee at 1e300", quote(onecomponent(x * 1e300, "eee")),
       "zor_overflow", "squared data exceed"),
  list("onecomponent eev at 1e300", quote(onecomponent(x * 1e300, "eev")),
       "zor_overflow", "squared data exceed"),
  list("onecomponent ei, one row repeated", quote(onecomponent(x[rep(1, 5), ], "ei")),
       "zor_rounding_variance", "rounding error"),
  list("onecomponent vvv, constant column", quote(onecomponent(cbind(x, 1), "vvv")),
       "zor_singular", "singular up to rounding"),
  list("onecomponent vev, constant column", quote(onecomponent(cbind(x, 1), "vev")),
       "zor_singular", "singular up to rounding"),
  list("mstep vvv, constant column",
       quote(mstep(cbind(x, 1 + (seq_len(272) %% 3) * 2^-52), indicator(rep(1:2, 136)), "vvv",
                   eps = 0)),
       "zor_singular", "singular up to rounding"),
  list("hc ei at 1e300", quote(hc(x * 1e300, "ei")), "zor_overflow", "squared data exceed"),
  list("hc eee at 1e300", quote(hc(x * 1e300, "eee")), "zor_overflow", "squared data exceed"),
  list("hc vvv at 1e300", quote(hc(x * 1e300, "vvv")), "zor_overflow", "squared data exceed"),
  list("hc vi at 1e300", quote(hc(x * 1e300, "vi")), "zor_overflow", "squared data exceed"),
  list("hc vfv at 1e300", quote(hc(x * 1e300, "vfv")), "zor_overflow", "squared data exceed"),
  list("hc efv, extreme shape", quote(hc(x, "efv", shape = c(1e300, 1e-300))),
       "zor_nonfinite_cost", "merge costs are not finite"),
  list("classlik ei at 1e300", quote(classlik(x * 1e300, hc(x, "ei"), "ei")),
       "zor_overflow", "squared data exceed"),
  list("volume at 1e200", quote(volume(x * 1e200)), "zor_overflow", "not finite"),
  list("volume, constant column", quote(volume(cbind(x, 1))), "zor_zero_volume",
       "zero volume up to rounding"),
  list("volume, 3 rows in 5 dimensions", quote(volume(matrix(rnorm(15), 3))),
       "zor_zero_volume", "zero volume up to rounding"),
  list("volume, 100 dimensions at 1e10", quote(volume(wide * 1e10)), "zor_infinite_volume",
       "exceeds the range of doubles"),
  list("em vvv, nearly constant column",
       quote(em(cbind(x, 1 + (seq_len(272) %% 3) * 2^-52), indicator(rep(1:2, 136)), "vvv",
                eps = 0)),
       "zor_singular", "final probabilities failed: a covariance matrix is singular up to rounding"),
  list("em vvv at 1e300", quote(em(x * 1e300, partition_z(hc(x, "ei"), 2), "vvv")),
       "zor_overflow", "squared data exceed"),
  # sound data stay "ok"
  list("estep ei", quote(estep(x, "ei", mu = two_means, sigmasq = 40, pro = c(.35, .65))),
       NULL, "^ok$"),
  list("onecomponent vvv", quote(onecomponent(x, "vvv")), NULL, "^ok$"),
  list("hc vvv", quote(hc(x, "vvv")), NULL, "^ok$"),
  list("volume", quote(volume(x)), NULL, "^ok$"))

test_that("each meaningless result has a status naming its cause and a classed warning", {
  for (case in status_cases) {
    label <- case[[1]]
    caught <- list()
    value <- withCallingHandlers(eval(case[[2]]), warning = function(w) {
      caught[[length(caught) + 1L]] <<- w
      invokeRestart("muffleWarning")
    })
    expect_match(value$status, case[[4]], info = label)
    if (is.null(case[[3]])) {
      expect_length(caught, 0L)
    } else {
      expect_true(any(vapply(caught, inherits, NA, case[[3]])), info = label)
      expect_true(all(vapply(caught, inherits, NA, "zor_warning")), info = label)
    }
  }
})

test_that("failed results carry no numbers that look valid", {
  e <- suppressWarnings(estep(x, "ei", mu = two_means, sigmasq = 1e308, pro = c(.5, .5)))
  expect_true(all(is.na(e$z)))
  expect_true(is.na(e$loglik))
  one <- suppressWarnings(onecomponent(x[rep(1, 5), ], "ei"))
  expect_true(is.na(one$loglik))
  v <- suppressWarnings(volume(wide * 1e10))
  expect_true(is.na(v$vinv))
  v <- suppressWarnings(volume(cbind(x, 1)))
  expect_true(is.na(v$vinv))
  tree <- suppressWarnings(hc(x * 1e300, "vvv"))
  expect_true(all(is.na(tree$merge)))
})

test_that("mstep() normalises the rows of z as em() does and refuses empty rows", {
  z <- partition_z(hc(x, "vvv"), 2)
  ref <- mstep(x, z, "vvv")
  ml <- group_stats(x, max.col(z))
  expect_close(ref$pro, ml$n / nrow(x))
  for (factor in c(3, 1e-320)) {
    scaled <- mstep(x, z * factor, "vvv")
    expect_equal(scaled$pro, ref$pro, tolerance = 1e-12, info = factor)
    expect_equal(scaled$loglik, ref$loglik, tolerance = 1e-12, info = factor)
    expect_equal(scaled$mu, ref$mu, tolerance = 1e-12, info = factor)
  }
  # rows with different totals: each is divided by its own
  w <- z * seq(1, 2, length.out = nrow(x))
  expect_equal(mstep(x, w, "vvv")$sigma, ref$sigma, tolerance = 1e-12)
  expect_equal(suppressWarnings(em(x, 3 * z, "vvv"))$loglik, em(x, z, "vvv")$loglik,
               tolerance = 1e-10)
  z[5, ] <- 0
  expect_error(mstep(x, z, "vvv"), "row 5 of 'z' sums to zero", class = "zor_error")
})

test_that("partition_z() refuses failed trees and inconsistent ones, naming 'tree'", {
  good <- hc(x, "ei")
  failed <- suppressWarnings(hc(x * 1e300, "ei"))
  edit <- function(field, value) {
    t <- good
    t[[field]] <- value
    t
  }
  bad_merge <- good$merge
  bad_merge[3, 1] <- 999L
  reused <- good$merge
  reused[4, ] <- reused[3, ]
  cases <- list(
    list(failed, "'tree' is a failed agglomeration"),
    list(edit("merge", bad_merge), "'tree\\$merge' must contain labels between 1 and 272"),
    list(edit("merge", reused), "merge 4 of 'tree\\$merge' uses group"),
    list(edit("merge", good$merge[, 1]), "'tree\\$merge' must be a two-column matrix"),
    list(edit("partition", good$partition[-1]), "'tree' has an inconsistent partition"),
    list(edit("partition", c(good$partition[-1], 300L)), "'tree' has an inconsistent partition"),
    list(unclass(good), "'tree' must be the result of hc\\(\\)"))
  for (case in cases) {
    expect_error(partition_z(case[[1]], 3), case[[2]], class = "zor_error")
  }
  expect_identical(dim(partition_z(good, 3)), c(272L, 3L))
})

test_that("conditions form one hierarchy with a class per cause", {
  causes <- zor:::ZOR_CAUSES
  for (i in seq_len(nrow(causes))) {
    cause <- causes$cause[i]
    w <- zor:::zor_warning_condition(cause, "text")
    expect_identical(class(w), c(sprintf("zor_%s", cause), if (nzchar(causes$refines[i])) causes$refines[i],
                                 "zor_warning", "warning", "zor_condition", "condition"),
                     info = cause)
  }
  # a class that is refined is a cause itself or the common zor_degenerate
  expect_true(all(setdiff(causes$refines, "") %in% c(causes$class, "zor_degenerate")))
  expect_error(estep(x, "nope"), class = "zor_error")
})

# The classes the help page describes, each with the class whose item it is
# nested in ("" at the top level of the section).
documented_classes <- function() {
  db <- tools::Rd_db("zor", lib.loc = dirname(find.package("zor")))
  rd <- db[["zor-conditions.Rd"]]
  found <- list()
  walk <- function(node, parent) {
    for (item in node) {
      tag <- attr(item, "Rd_tag")
      if (identical(tag, "\\item") && length(item) == 2L) {
        name <- paste(unlist(item[[1]]), collapse = "")
        found[[length(found) + 1L]] <<- c(class = name, parent = parent)
        walk(item[[2]], name)
      } else if (is.list(item)) {
        walk(item, parent)
      }
    }
  }
  section <- Filter(function(n) identical(attr(n, "Rd_tag"), "\\section"), rd)[[1]]
  walk(section[[2]], "")
  do.call(rbind, found)
}

test_that("the help page on conditions describes every cause where the table puts it", {
  documented <- documented_classes()
  causes <- zor:::ZOR_CAUSES
  # causes below zor_degenerate or another cause are nested in its item,
  # the others directly in the section (where zor_warning refines nothing)
  expected <- rbind(cbind(class = causes$class, parent = causes$refines),
                    cbind(class = c("zor_error", "zor_warning", "zor_degenerate",
                                    "zor_not_dendrogram"), parent = ""))
  key <- function(m) sort(paste(m[, "class"], m[, "parent"]))
  expect_identical(key(documented), key(expected))
})
