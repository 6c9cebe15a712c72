# Plots: the criterion panel's range, the model styles, ellipses inside the
# limits, and every plot rendering for one, two and more variables, small
# and large n, with and without noise.

test_that("the criterion panel tells the leading models apart", {
  # three close leaders, three far behind
  table <- cbind(ei = c(-900, -800, -790), vi = c(-905, -810, -795),
                 eee = c(-700, -520, -530), vvv = c(-700, -505, -515),
                 eev = c(-700, -500, -512), vev = c(-700, -508, -511))
  rownames(table) <- 1:3
  ylim <- as.vector(zor:::criterion_range(table))
  # the best of the third-best model (vev, -508) is 8 below the best, so the
  # panel spans at least 3 * 8, and 20 at the least
  expect_equal(attr(zor:::criterion_range(table), "floor"), -500 - 24)
  expect_lte(ylim[1], -500 - 24)
  expect_gte(ylim[1], -500 - 24 - 0.07 * 24 - 1e-9)
  expect_gte(ylim[2], -500)
  leading <- table[, c("eee", "vvv", "eev", "vev")]
  expect_true(all(apply(leading, 2, max) > ylim[1]))
  expect_true(all(table[, c("ei", "vi")] < ylim[1]))
  # the chosen fit stays in the panel even far below the leaders
  expect_equal(attr(zor:::criterion_range(table, keep = -700), "floor"), -700)
  # when everything fits, everything is shown, in one panel
  small <- table[, c("eev", "vev")]
  small[] <- c(-501, -500, -502, -505, -503, -504)
  expect_lte(as.vector(zor:::criterion_range(small))[1], min(small))
  expect_false(zor:::criterion_zoom(small)$two)
})

test_that("the zoom of a criterion plot covers the numbers of components of its band", {
  # G = 1..8; the leaders' values lie at G = 4..5 only
  table <- cbind(a = c(-900, -700, -600, -500, -505, -620, -700, -800),
                 b = c(-900, -720, -610, -512, -509, -650, -720, -810))
  rownames(table) <- 1:8
  zoom <- zor:::criterion_zoom(table)
  expect_true(zoom$two)
  # floor -500 - 3 * 9 = -527: values at G = 4, 5, one G more each side
  expect_equal(zoom$floor, -527)
  expect_identical(zoom$G, c(3L, 6L))
  # the chosen fit far below widens both
  zoom <- zor:::criterion_zoom(table, keep = -720)
  expect_equal(zoom$floor, -720)
  expect_identical(zoom$G, c(1L, 8L))
})

# CIELAB coordinates of colours as seen with full protanopia, deuteranopia
# or tritanopia: the linear-RGB matrices of Machado, Oliveira and Fernandes
# (2009, severity 1).
seen_lab <- function(hex, vision) {
  M <- switch(vision,
              normal = diag(3),
              protan = rbind(c(0.152286, 1.052583, -0.204868), c(0.114503, 0.786281, 0.099216),
                             c(-0.003882, -0.048116, 1.051998)),
              deutan = rbind(c(0.367322, 0.860646, -0.227968), c(0.280085, 0.672501, 0.047413),
                             c(-0.011820, 0.042940, 0.968881)),
              tritan = rbind(c(1.255528, -0.076749, -0.178779), c(-0.078411, 0.930809, 0.147602),
                             c(0.004733, 0.691367, 0.303900)))
  rgb <- t(grDevices::col2rgb(hex)) / 255
  linear <- ifelse(rgb <= 0.04045, rgb / 12.92, ((rgb + 0.055) / 1.055)^2.4)
  seen <- pmin(pmax(linear %*% t(M), 0), 1)
  grDevices::convertColor(ifelse(seen <= 0.0031308, 12.92 * seen, 1.055 * seen^(1 / 2.4) - 0.055),
                          from = "sRGB", to = "Lab")
}

test_that("each of the fourteen models has its own colour and symbol, told apart with any colour vision", {
  models <- c(zor:::MODEL_NAMES, "eve", "vee", "vve", "evv")
  style <- zor:::model_style(unique(models))
  expect_length(unique(style$col), 14L)
  expect_length(unique(style$pch), 14L)
  for (vision in c("normal", "protan", "deutan", "tritan")) {
    lab <- seen_lab(style$col, vision)
    d <- as.matrix(stats::dist(lab))
    # CIELAB distance: about 2 is just noticeable; 10 tells lines apart
    expect_gt(min(d[upper.tri(d)]), if (vision == "normal") 20 else 10)
  }
  # dark enough for a line on white
  expect_true(all(seen_lab(style$col, "normal")[, 1] <= 75))
})

test_that("the plot limits hold every component's 95% ellipse in every pair", {
  fit <- zor(iris_x, G = 3, models = "vvv", verbose = FALSE)
  limits <- zor:::variable_limits(fit)
  radius <- sqrt(qchisq(0.95, 2))
  angle <- seq(0, 2 * pi, length.out = 721)
  for (k in 1:3) for (i in 1:3) for (j in (i + 1):4) {
    S <- fit$parameters$sigma[c(i, j), c(i, j), k]
    # points m + r L u with L L' = S, u on the unit circle
    pts <- t(fit$parameters$mu[c(i, j), k] + radius * t(chol(S)) %*% rbind(cos(angle), sin(angle)))
    expect_true(all(pts[, 1] >= limits[1, i] & pts[, 1] <= limits[2, i]))
    expect_true(all(pts[, 2] >= limits[1, j] & pts[, 2] <= limits[2, j]))
  }
  expect_true(all(sweep(iris_x, 2, limits[1, ]) >= 0 & sweep(iris_x, 2, limits[2, ]) <= 0))
})

test_that("every plot renders for one, two and more variables, with noise and without", {
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file))
  set.seed(3)
  noisy <- rbind(faithful_x, cbind(runif(30, 1, 6), runif(30, 40, 100)))
  fits <- list(one = zor(faithful$eruptions, G = 1:3, verbose = FALSE),
               two = zor(faithful_x, G = 1:3, verbose = FALSE),
               noise = zor(noisy, G = 2:3, models = c("eee", "vvv"), noise = TRUE,
                                 verbose = FALSE),
               four = zor(iris_x, G = 2:3, models = c("vev", "ei"), verbose = FALSE),
               single = zor(iris_x, G = 3, models = "eee", criterion = "ICL",
                                  verbose = FALSE),
               small = zor(faithful_x[seq(1, 272, 9), ], G = 1:4, verbose = FALSE),
               ten = zor(matrix(rnorm(3000), 300, 10) + rep(0:1, each = 150), G = 1:2,
                         models = c("ei", "vvi"), verbose = FALSE))
  for (name in names(fits)) for (what in c("BIC", "ICL", "classification", "uncertainty",
                                           "density")) {
    grDevices::png(file, width = 700, height = 600)
    expect_error(plot(fits[[name]], what), NA, info = paste(name, what))
    grDevices::dev.off()
    expect_gt(file.size(file), 1000)
  }
  grDevices::png(file)
  expect_error(plot(fits$four, "dens", dimens = c(4, 2, 1)), NA)
  expect_error(plot(fits$four, "unc", dimens = 3), NA)
  grDevices::dev.off()
})
