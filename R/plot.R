# Plots of the clustering result.

# Points of the ellipse {m + L u : |u| = radius} for the 2 x 2 covariance S.
ellipse_points <- function(m, S, radius, steps = 100L) {
  e <- eigen(S, symmetric = TRUE)
  angle <- seq(0, 2 * pi, length.out = steps)
  axes <- e$vectors %*% diag(sqrt(pmax(e$values, 0)), 2)
  t(m + radius * axes %*% rbind(cos(angle), sin(angle)))
}

# Scatter of variables (i, j) coloured by cluster, with each component's
# 95% covariance ellipse.
draw_classification <- function(x, i, j, colours, level = 0.95) {
  cls <- x$classification
  graphics::points(x$data[, i], x$data[, j], col = colours[cls + 1L], pch = ifelse(cls == 0L, 4, 19),
                   cex = 0.6)
  radius <- sqrt(stats::qchisq(level, 2))
  for (k in seq_len(x$components)) {
    S <- component_covariance(x$fit, k, x$p)[c(i, j), c(i, j)]
    graphics::lines(ellipse_points(x$parameters$mu[c(i, j), k], S, radius),
                    col = colours[k + 1L], lwd = 2)
  }
}

plot.zorCluster <- function(x, what = c("BIC", "classification"), dimens = NULL, ...) {
  choices <- c("BIC", "classification")
  if (identical(what, choices)) what <- "BIC"
  pick <- if (is.character(what) && length(what) == 1L && !is.na(what)) pmatch(what, choices) else NA
  if (is.na(pick)) fail("'what' must be \"BIC\" or \"classification\"")
  what <- choices[pick]
  if (what == "BIC") {
    if (all(is.na(x$bic))) fail("no model could be fitted, so there is no BIC to plot")
    G <- as.integer(rownames(x$bic))
    graphics::matplot(G, x$bic, type = "b", pch = seq_along(x$models), lty = 1,
                      col = seq_along(x$models), xlab = "number of components",
                      ylab = "BIC", main = "BIC by model and number of components", ...)
    graphics::legend("bottomright", legend = x$models, col = seq_along(x$models),
                     pch = seq_along(x$models), lty = 1, bty = "n")
    return(invisible(x))
  }
  if (is.na(x$model)) fail("no model could be fitted, so there is no classification to plot")
  if (is.null(dimens)) {
    dimens <- seq_len(x$p)
  } else if (!is_whole(dimens) || !length(dimens) || anyDuplicated(dimens) ||
             any(dimens < 1 | dimens > x$p)) {
    fail("'dimens' must be distinct variable numbers between 1 and %d", x$p)
  }
  dimens <- as.integer(dimens)
  colours <- c("grey40", grDevices::hcl.colors(max(x$components, 2L), "Dark 3"))
  title <- sprintf("%s, %d component%s%s", x$model, x$components,
                   if (x$components == 1L) "" else "s", if (x$noise) " and noise (x)" else "")
  names <- colnames(x$data)
  if (length(dimens) == 1L) {
    present <- sort(unique(x$classification))
    graphics::stripchart(x$data[, dimens] ~ factor(x$classification, levels = present,
                                                   labels = ifelse(present == 0L, "noise", present)),
                         method = "jitter", pch = ifelse(present == 0L, 4, 19),
                         col = colours[present + 1L], xlab = names[dimens],
                         ylab = "cluster", main = title, ...)
  } else if (length(dimens) == 2L) {
    graphics::plot(x$data[, dimens], type = "n", main = title, ...)
    draw_classification(x, dimens[1], dimens[2], colours)
  } else {
    k <- length(dimens)
    old <- graphics::par(mfrow = c(k, k), mar = c(1.5, 1.5, 0.5, 0.5), oma = c(0, 0, 2, 0))
    on.exit(graphics::par(old))
    for (i in dimens) for (j in dimens) {
      if (i == j) {
        graphics::plot.new()
        graphics::text(0.5, 0.5, names[i])
      } else {
        graphics::plot(x$data[, j], x$data[, i], type = "n", xlab = "", ylab = "")
        draw_classification(x, j, i, colours)
      }
    }
    graphics::mtext(title, outer = TRUE)
  }
  invisible(x)
}
