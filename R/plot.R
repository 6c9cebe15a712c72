# Plots of the clustering result: the model-choice curves, the
# classification, the uncertainty of each observation and the fitted density.

PLOTS <- c("BIC", "ICL", "classification", "uncertainty", "density")

# The style of the models of a table, from each model's row in R/models.R
# (its style field; see model_style_of() for how the colours were chosen).
model_style <- function(models) {
  styles <- lapply(models, function(m) model_info(m)$style)
  list(col = stats::setNames(vapply(styles, `[[`, "", "col"), models),
       lty = stats::setNames(vapply(styles, `[[`, 0, "lty"), models),
       pch = stats::setNames(vapply(styles, `[[`, 0, "pch"), models))
}

# Cluster colours: the Okabe-Ito palette, continued by evenly spaced hues;
# noise is grey.
cluster_colours <- function(G) {
  base <- c("#0072B2", "#D55E00", "#009E73", "#CC79A7", "#E69F00", "#56B4E9", "#000000",
            "#8C510A")
  if (G <= length(base)) base[seq_len(G)] else
    c(base, grDevices::hcl.colors(G - length(base), "Dark 3"))
}
NOISE_COLOUR <- "grey45"

# Opacity and size of the points: solid and large for a few dozen
# observations, smaller (by a constant factor per tenfold n) and fainter for
# more, so that dense regions and the ellipses stay visible.
point_alpha <- function(n) min(1, max(0.08, 300 / n))
point_size <- function(n) min(1.3, max(0.35, 1.3 - 0.42 * log10(n / 50)))

plot.zor <- function(x, what = c("BIC", "ICL", "classification", "uncertainty", "density"),
                            dimens = NULL, ...) {
  if (identical(what, PLOTS)) what <- "BIC"
  pick <- if (is.character(what) && length(what) == 1L && !is.na(what)) pmatch(what, PLOTS) else NA
  if (is.na(pick)) {
    fail("'what' must be one of %s", paste0('"', PLOTS, '"', collapse = ", "))
  }
  what <- PLOTS[pick]
  if (what %in% c("BIC", "ICL")) {
    table <- if (what == "BIC") x$bic else x$icl
    if (is.null(table) || all(is.na(table))) {
      fail("no model could be fitted, so there is no %s to plot", what)
    }
    plot_criterion(x, table, what, ...)
    return(invisible(x))
  }
  if (is.na(x$model)) fail("no model could be fitted, so there is no %s to plot", what)
  if (is.null(dimens)) {
    dimens <- seq_len(x$p)
  } else if (!is_whole(dimens) || !length(dimens) || anyDuplicated(dimens) ||
             any(dimens < 1 | dimens > x$p)) {
    fail("'dimens' must be distinct variable numbers between 1 and %d", x$p)
  }
  dimens <- as.integer(dimens)
  switch(what,
         classification = plot_classification(x, dimens, ...),
         uncertainty = plot_uncertainty(x, dimens, ...),
         density = plot_density(x, dimens, ...))
  invisible(x)
}

# The range of the leaders' panel of a criterion plot. It starts from the
# best value of each model: the range reaches below the overall best by three
# times the gap to the best of the third-best model (or of the worst, with
# fewer models), at least 20 units (a difference of 10 is strong evidence),
# and low enough to show the value `keep` of the chosen fit. Returns the
# limits with that lower end as the attribute "floor".
criterion_range <- function(table, keep = NA) {
  best <- model_maxima(table)
  top <- best[1]
  ref <- best[min(3L, length(best))]
  span <- max(20, 3 * (top - ref))
  lowest <- min(table, na.rm = TRUE)
  floor <- max(lowest, top - span)
  # the chosen fit stays in the panel, also where another criterion chose it
  if (is.finite(keep)) floor <- min(floor, keep)
  pad <- 0.07 * max(top - floor, 1)
  structure(c(floor - pad, top + pad), floor = floor)
}

# The zoom of a criterion plot: whether it is needed (some value lies below
# the range of criterion_range()), that range and its lower end, and the
# numbers of components it covers: those where the band has values, and one
# more on each side, so that the curves are seen entering.
criterion_zoom <- function(table, keep = NA) {
  G <- as.integer(rownames(table))
  ylim <- criterion_range(table, keep)
  floor <- attr(ylim, "floor")
  inside <- which(rowSums(!is.na(table) & table >= floor) > 0)
  list(two = ylim[1] > min(table, na.rm = TRUE), floor = floor, ylim = as.vector(ylim),
       G = range(G[max(1L, min(inside) - 1L):min(length(G), max(inside) + 1L)]))
}

# The best value of each model that has one, largest first.
model_maxima <- function(table) {
  fitted <- colSums(!is.na(table)) > 0
  sort(apply(table[, fitted, drop = FALSE], 2, max, na.rm = TRUE), decreasing = TRUE)
}

# The curves of one criterion panel inside prepared axes.
draw_curves <- function(table, G, style, cex = 1.1) {
  graphics::abline(v = G, col = "grey92")
  for (m in colnames(table)) {
    graphics::lines(G, table[, m], col = style$col[[m]], lty = style$lty[[m]], lwd = 1.6)
    graphics::points(G, table[, m], col = style$col[[m]], bg = style$col[[m]],
                     pch = style$pch[[m]], cex = cex)
  }
}

# The criterion against G in one or two panels. The left panel shows every
# value of every model; where those span much more than the leading models
# need to be told apart, a second panel on the right zooms into the range of
# criterion_range(), marked in the first as a shaded band. The chosen fit is
# circled in both.
plot_criterion <- function(x, table, what, ...) {
  G <- as.integer(rownames(table))
  models <- colnames(table)
  style <- model_style(models)
  chosen_value <- if (is.na(x$model)) NA else table[as.character(x$components), x$model]
  band <- criterion_zoom(table, chosen_value)
  two <- band$two
  zoom <- band$ylim
  whole <- range(table, na.rm = TRUE)
  whole <- whole + c(-1, 1) * 0.05 * max(diff(whole), 1)
  widen <- function(g) if (diff(range(g)) == 0) range(g) + c(-0.5, 0.5) else
    range(g) + c(-0.3, 0.3)
  xlim <- widen(G)
  ticks <- if (length(G) <= 15L) G else unique(round(pretty(G)))
  ticks <- ticks[ticks >= min(G) & ticks <= max(G)]
  zoom_x <- if (two) widen(band$G) else xlim
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  graphics::layout(matrix(if (two) 1:3 else 1:2, 1L),
                   widths = if (two) c(1, 1.15, 0.32) else c(1.6, 0.3))
  # layout() shrinks text in three columns; the text is sized for the width
  # of the device instead, full size from 9 inches (about 900 pixels) on
  size <- min(1, max(0.7, graphics::par("din")[1] / 9))
  graphics::par(oma = c(1.6, 0, 4.2, 0), las = 1, mgp = c(2.6, 0.6, 0), cex = size)
  # room on the left for the longest tick label
  margin <- function(lim) 1.6 + 0.55 * max(nchar(format(pretty(lim))))
  circle <- function() {
    if (is.na(chosen_value)) return()
    if (identical(x$criterion, what)) {
      graphics::points(x$components, chosen_value, pch = 21, cex = 2.8, lwd = 2.5, col = "#B2182B")
    } else {
      graphics::points(x$components, chosen_value, pch = 21, cex = 2.8, lwd = 1.5, lty = 2,
                       col = "grey30")
    }
  }
  if (two) {
    graphics::par(mar = c(4.1, margin(whole), 2.2, 0.8))
    graphics::plot(NA, xlim = xlim, ylim = whole, xaxt = "n", xlab = "number of components G",
                   ylab = "", ...)
    graphics::axis(1, at = ticks)
    graphics::rect(zoom_x[1], zoom[1], zoom_x[2], zoom[2], col = "#FFF2CC", border = "#B8860B",
                   lty = 2)
    draw_curves(table, G, style, cex = 0.9)
    circle()
    graphics::title(main = sprintf("all %d values", sum(!is.na(table))),
                    font.main = 1, cex.main = 1, line = 0.8)
    graphics::mtext(what, side = 2, line = margin(whole) - 1.1, las = 0, cex = size)
  }
  graphics::par(mar = c(4.1, margin(zoom), 2.2, 0.8))
  graphics::plot(NA, xlim = zoom_x, ylim = zoom, xaxs = if (two) "i" else "r", yaxs = "i",
                 xaxt = "n", xlab = "number of components G", ylab = "", ...)
  graphics::axis(1, at = ticks[ticks >= zoom_x[1] & ticks <= zoom_x[2]])
  if (two) {
    graphics::box(col = "#B8860B", lwd = 2)
    graphics::rect(graphics::par("usr")[1], graphics::par("usr")[3], graphics::par("usr")[2],
                   graphics::par("usr")[4], col = "#FFF2CC80", border = NA)
  }
  draw_curves(table, G, style)
  circle()
  # what the zoom shows, its padding below the band included
  visible <- !is.na(table) & table >= zoom[1]
  shown <- colSums(visible) > 0
  graphics::title(main = if (two) sprintf("zoom on the leaders: %d values",
                                         sum(visible)) else
                                           sprintf("all %d values", sum(!is.na(table))),
                  font.main = 1, cex.main = 1, line = 0.8)
  if (!two) graphics::mtext(what, side = 2, line = margin(zoom) - 1.1, las = 0, cex = size)
  if (two && any(!shown)) {
    graphics::mtext(sprintf("not in this range: %s", paste(models[!shown], collapse = ", ")),
                    side = 1, line = 4.1, cex = 0.8 * size, col = "grey30")
  }
  # the legend in its own column
  graphics::par(mar = c(4.1, 0, 2.2, 0))
  graphics::plot.new()
  graphics::legend("topleft", legend = models, col = style$col, lty = style$lty,
                   pch = style$pch, pt.bg = style$col, lwd = 1.6, bty = "n", title = "model",
                   cex = 0.9, seg.len = 2.6)
  graphics::mtext(sprintf("%s by model and number of components", what), outer = TRUE,
                  side = 3, line = 2.4, font = 2, cex = 1.2 * size)
  if (!is.na(x$model)) {
    chosen <- identical(x$criterion, what)
    best <- model_maxima(table)
    runner <- names(best)[names(best) != x$model][1]
    next_best <- if (!chosen) {
      # another criterion chose: where this one has its largest value
      top <- best_cell(table)
      sprintf("; largest %s: %s with G = %d (%.1f)", what, models[top[2]], G[top[1]],
              table[top])
    } else if (is.na(runner)) "" else {
      g <- which.max(table[, runner])
      sprintf("; best of the other models: %s with G = %d, %.1f lower", runner, G[g],
              chosen_value - table[g, runner])
    }
    graphics::mtext(sprintf("%s: %s with G = %d (%s %.1f), circled%s", if (chosen)
      "chosen" else sprintf("chosen by %s", x$criterion), x$model, x$components, what,
      chosen_value, next_best), outer = TRUE, side = 3, line = 0.9, cex = 0.85 * size)
  }
}

# Points of the ellipse {m + L u : |u| = radius} for the 2 x 2 covariance S.
ellipse_points <- function(m, S, radius, steps = 100L) {
  e <- eigen(S, symmetric = TRUE)
  angle <- seq(0, 2 * pi, length.out = steps)
  axes <- e$vectors %*% diag(sqrt(pmax(e$values, 0)), 2)
  t(m + radius * axes %*% rbind(cos(angle), sin(angle)))
}

ELLIPSE_LEVEL <- 0.95

# The range of each variable that holds the data and, for every component,
# its ellipses of the given level in any pair of variables: the ellipse's extent along
# variable j is mu_j +- r sqrt(S_jj), whichever the other variable.
variable_limits <- function(x, level = ELLIPSE_LEVEL) {
  limits <- apply(x$data, 2, range)
  if (level > 0) {
    radius <- sqrt(stats::qchisq(level, 2))
    for (k in seq_len(x$components)) {
      S <- component_covariance(x$fit, k, x$p)
      half <- radius * sqrt(pmax(diag(S), 0))
      mu <- x$parameters$mu[, k]
      limits[1, ] <- pmin(limits[1, ], mu - half)
      limits[2, ] <- pmax(limits[2, ], mu + half)
    }
  }
  width <- limits[2, ] - limits[1, ]
  width[width == 0] <- 1
  rbind(limits[1, ] - 0.03 * width, limits[2, ] + 0.03 * width)
}

fit_title <- function(x) {
  sprintf("%s, %d component%s%s", x$model, x$components, if (x$components == 1L) "" else "s",
          if (x$noise) " and noise" else "")
}

# The observations in one panel, coloured by cluster; noise as grey crosses.
draw_points <- function(x, i, j, colours, cex = NULL) {
  cls <- x$classification
  n <- length(cls)
  alpha <- point_alpha(n)
  col <- grDevices::adjustcolor(c(NOISE_COLOUR, colours)[cls + 1L], alpha.f = alpha)
  graphics::points(x$data[, i], x$data[, j], col = col, pch = ifelse(cls == 0L, 4, 16),
                   cex = if (is.null(cex)) point_size(n) else cex)
}

# Line width of the ellipses: thinner in the smaller panels of larger
# matrices.
ellipse_width <- function(k) if (k <= 2L) 2 else if (k <= 6L) 1.6 else 1.2

draw_ellipses <- function(x, i, j, colours, lwd = 2) {
  radius <- sqrt(stats::qchisq(ELLIPSE_LEVEL, 2))
  for (k in seq_len(x$components)) {
    S <- component_covariance(x$fit, k, x$p)[c(i, j), c(i, j)]
    e <- ellipse_points(x$parameters$mu[c(i, j), k], S, radius)
    graphics::lines(e, col = "white", lwd = 2 * lwd)
    graphics::lines(e, col = colours[k], lwd = lwd)
  }
  # the means last, over every ellipse and point: a dark cross on a white
  # halo, visible over any cluster colour
  for (k in seq_len(x$components)) {
    graphics::points(x$parameters$mu[i, k], x$parameters$mu[j, k], pch = 3, cex = 0.8 * lwd,
                     lwd = 2.6 * lwd, col = "white")
    graphics::points(x$parameters$mu[i, k], x$parameters$mu[j, k], pch = 3, cex = 0.8 * lwd,
                     lwd = 1.1 * lwd, col = "grey5")
  }
}

cluster_legend <- function(x, colours) {
  sizes <- tabulate(x$classification + 1L, x$components + 1L)
  labels <- sprintf("cluster %d (n = %d)", seq_len(x$components), sizes[-1])
  col <- colours
  pch <- rep(16, x$components)
  if (x$noise) {
    labels <- c(labels, sprintf("noise (n = %d)", sizes[1]))
    col <- c(col, NOISE_COLOUR)
    pch <- c(pch, 4)
  }
  list(legend = labels, col = col, pch = pch)
}

# A panel matrix for three or more variables: scatter plots below the
# diagonal, the variable names on it, tick labels on the outer panels only
# (fewer ticks the smaller the panels, kept inside the panel's range so that
# neighbouring labels never meet), and the upper triangle left free for the
# legend. `panel(i, j)` draws variable j across
# and i up inside prepared axes.
panel_matrix <- function(x, dimens, limits, panel, legend, title, note = NULL) {
  k <- length(dimens)
  names <- colnames(x$data)
  axis_cex <- if (k <= 4L) 0.85 else if (k <= 7L) 0.8 else 0.75
  ticks <- function(range) {
    at <- pretty(range, n = if (k <= 4L) 5L else 3L)
    at <- at[at >= range[1] & at <= range[2]]
    # labels at the very ends would reach into the neighbouring panel
    margin <- if (k <= 4L) 0.05 else 0.12
    inner <- at[at > range[1] + margin * diff(range) & at < range[2] - margin * diff(range)]
    if (length(inner)) inner else at
  }
  old <- graphics::par(mfrow = c(k, k), mar = rep(0.2, 4), oma = c(2.4, 3, 3.4, 0.6),
                       mgp = c(2, 0.45, 0), tcl = -0.25)
  on.exit(graphics::par(old))
  # mfrow shrinks text on matrices of three or more rows; the sizes here are
  # chosen for the panel size instead
  graphics::par(cex = 1)
  for (r in seq_len(k)) for (cc in seq_len(k)) {
    i <- dimens[r]; j <- dimens[cc]
    if (cc > r) {
      graphics::plot.new()
      next
    }
    graphics::plot.new()
    graphics::plot.window(limits[, j], if (r == cc) c(0, 1) else limits[, i])
    if (r == cc) {
      graphics::box(col = "grey70")
      # long names shrink to fit their panel
      base <- if (k <= 4L) 1.2 else 0.95
      fit <- 0.9 * diff(limits[, j]) / graphics::strwidth(names[i], cex = 1, font = 2)
      graphics::text(0.5 * sum(limits[, j]), 0.5, names[i], cex = min(base, fit), font = 2)
    } else {
      graphics::box()
      panel(i, j)
    }
    if (r == k) graphics::axis(1, at = ticks(limits[, j]), cex.axis = axis_cex)
    if (cc == 1L && r > 1L) {
      graphics::axis(2, at = ticks(limits[, i]), cex.axis = axis_cex, las = 1)
    }
  }
  graphics::mtext(title, outer = TRUE, line = 1.6, font = 2)
  if (!is.null(note)) graphics::mtext(note, outer = TRUE, line = 0.4, cex = 0.8)
  # the legend in the free upper right corner of the matrix
  graphics::par(mfrow = c(1, 1), new = TRUE, mar = rep(0, 4))
  graphics::plot.new()
  do.call(graphics::legend, c(list("topright", bty = "n", inset = c(0.01, 0.01),
                                   cex = if (k <= 3L) 0.8 else 0.9), legend))
}

plot_classification <- function(x, dimens, ...) {
  colours <- cluster_colours(x$components)
  legend <- cluster_legend(x, colours)
  legend$legend <- c(legend$legend, "95% ellipse", "mean")
  legend$col <- c(legend$col, "grey20", "grey5")
  legend$pch <- c(legend$pch, NA, 3)
  legend$lty <- c(rep(NA, length(legend$col) - 2L), 1, NA)
  legend$lwd <- c(rep(NA, length(legend$col) - 2L), 2, 2.2)
  title <- paste("Classification:", fit_title(x))
  if (length(dimens) == 1L) {
    plot_one_variable(x, dimens, colours, legend, title, ...)
  } else if (length(dimens) == 2L) {
    limits <- variable_limits(x)
    two_variable_frame(x, dimens, limits, title, legend, function(i, j) {
      draw_points(x, i, j, colours)
      draw_ellipses(x, i, j, colours)
    }, ...)
  } else {
    panel_matrix(x, dimens, variable_limits(x), function(i, j) {
      draw_points(x, j, i, colours)
      draw_ellipses(x, j, i, colours, ellipse_width(length(dimens)))
    }, legend, title)
  }
}

# One scatter plot with the legend in the right margin.
two_variable_frame <- function(x, dimens, limits, title, legend, panel, note = NULL, ...) {
  old <- graphics::par(mar = c(5.1, 4.6, 4.1, 10.6))
  on.exit(graphics::par(old))
  names <- colnames(x$data)
  i <- dimens[1]; j <- dimens[2]
  graphics::plot(NA, xlim = limits[, i], ylim = limits[, j], xlab = names[i], ylab = names[j],
                 las = 1, ...)
  graphics::title(main = title, line = if (is.null(note)) 1.5 else 2.2)
  if (!is.null(note)) graphics::mtext(note, side = 3, line = 0.6, cex = 0.8)
  panel(i, j)
  usr <- graphics::par("usr")
  do.call(graphics::legend, c(list(usr[2], usr[4], bty = "n", xpd = NA, cex = 0.85,
                                   inset = 0.02), legend))
}

# One variable: the observations along the axis (jittered upward by
# cluster) under the fitted component densities.
plot_one_variable <- function(x, j, colours, legend, title, ...) {
  v <- x$data[, j]
  cls <- x$classification
  pad <- 0.05 * max(diff(range(v)), 1e-8)
  grid <- seq(min(v) - pad, max(v) + pad, length.out = 400)
  dens <- vapply(seq_len(x$components), function(k) {
    x$parameters$pro[k] * stats::dnorm(grid, x$parameters$mu[j, k],
                                       sqrt(component_covariance(x$fit, k, x$p)[j, j]))
  }, numeric(length(grid)))
  dens <- matrix(dens, length(grid))
  old <- graphics::par(mar = c(5.1, 4.6, 4.1, 10.6))
  on.exit(graphics::par(old))
  top <- max(dens)
  graphics::plot(NA, xlim = range(grid), ylim = c(-0.35 * top, 1.05 * top),
                 xlab = colnames(x$data)[j], ylab = "weighted component density", yaxt = "n",
                 main = title, ...)
  graphics::axis(2, at = pretty(c(0, top)), las = 1)
  for (k in seq_len(x$components)) graphics::lines(grid, dens[, k], col = colours[k], lwd = 2)
  lane <- -0.05 * top - 0.25 * top * (match(cls, sort(unique(cls))) - 0.5) /
    length(unique(cls))
  graphics::points(v, lane, col = grDevices::adjustcolor(c(NOISE_COLOUR, colours)[cls + 1L],
                                                         point_alpha(length(v))),
                   pch = ifelse(cls == 0L, 4, 16), cex = point_size(length(v)))
  usr <- graphics::par("usr")
  # the ellipse and mean entries become the one for the density curves
  keep <- seq_len(length(legend$legend) - 2L)
  legend <- list(legend = c(legend$legend[keep], "component density"),
                 col = c(legend$col[keep], "grey20"), pch = c(legend$pch[keep], NA),
                 lty = c(legend$lty[keep], 1), lwd = c(legend$lwd[keep], 2))
  do.call(graphics::legend, c(list(usr[2], usr[4], bty = "n", xpd = NA, cex = 0.85), legend))
}

# Uncertainty: each observation drawn larger and darker the less certain its
# classification (1 minus its largest conditional probability).
plot_uncertainty <- function(x, dimens, ...) {
  u <- x$uncertainty
  n <- length(u)
  colours <- cluster_colours(x$components)
  worst <- 1 - 1 / (x$components + x$noise)
  scale <- if (worst > 0) u / worst else u
  # sizes and opacity shrink with n as for the classification, the uncertain
  # observations staying more opaque than the rest
  grow <- point_size(n) / 0.8
  size <- grow * (0.35 + 2.1 * sqrt(scale))
  shade <- grDevices::grey(0.75 * (1 - scale))
  alpha <- ifelse(scale > 0.1, min(1, 4 * point_alpha(n)), point_alpha(n))
  col <- grDevices::rgb(t(grDevices::col2rgb(shade)) / 255, alpha = alpha)
  front <- order(u)
  steps <- c(0, 0.25, 0.5, 1) * worst
  G <- x$components
  legend <- list(legend = c(sprintf("uncertainty %.2f", steps),
                            sprintf("cluster %d, 95%% ellipse", seq_len(G))),
                 col = c(grDevices::grey(0.75 * (1 - steps / max(worst, 1e-12))), colours),
                 pch = c(rep(16, 4), rep(NA, G)), lty = c(rep(NA, 4), rep(1, G)),
                 lwd = c(rep(NA, 4), rep(2, G)),
                 pt.cex = c(grow * (0.35 + 2.1 * sqrt(steps / max(worst, 1e-12))), rep(1, G)))
  q <- stats::quantile(u, c(0.5, 0.9))
  note <- sprintf("1 - largest conditional probability; median %.3f, 90%% quantile %.3f, max %.3f",
                  q[1], q[2], max(u))
  title <- paste("Uncertainty:", fit_title(x))
  draw <- function(i, j) {
    graphics::points(x$data[front, i], x$data[front, j], pch = 16, cex = size[front],
                     col = col[front])
    draw_ellipses(x, i, j, colours, ellipse_width(length(dimens)))
  }
  if (length(dimens) == 1L) {
    j <- dimens
    # one variable: the uncertainty on the vertical axis, coloured by cluster
    old <- graphics::par(mar = c(5.1, 4.6, 4.1, 10.6))
    on.exit(graphics::par(old))
    cls <- x$classification
    graphics::plot(x$data[, j], u, pch = ifelse(cls == 0L, 4, 16), cex = point_size(n),
                   col = grDevices::adjustcolor(c(NOISE_COLOUR, colours)[cls + 1L],
                                                point_alpha(n)),
                   xlab = colnames(x$data)[j], ylab = "uncertainty", ylim = c(0, max(worst, u)),
                   las = 1, main = title, ...)
    graphics::mtext(note, side = 3, line = 0.4, cex = 0.8)
    usr <- graphics::par("usr")
    do.call(graphics::legend, c(list(usr[2], usr[4], bty = "n", xpd = NA, cex = 0.85),
                                cluster_legend(x, colours)))
  } else if (length(dimens) == 2L) {
    two_variable_frame(x, dimens, variable_limits(x), title, legend, draw, note, ...)
  } else {
    panel_matrix(x, dimens, variable_limits(x), function(i, j) draw(j, i), legend, title, note)
  }
}

# The density of the fitted Gaussian mixture of variables (i, j): the
# marginal of each component is the normal with those rows of its mean and
# covariance. The noise component is left out.
pair_density <- function(x, i, j, gx, gy) {
  grid <- cbind(rep(gx, length(gy)), rep(gy, each = length(gx)))
  total <- numeric(nrow(grid))
  for (k in seq_len(x$components)) {
    S <- component_covariance(x$fit, k, x$p)[c(i, j), c(i, j)]
    total <- total + x$parameters$pro[k] *
      exp(log_normal_density(grid, x$parameters$mu[c(i, j), k], S))
  }
  matrix(total, length(gx), length(gy))
}

# Log of the normal density with mean `mean` and covariance S at each row of
# `points`, through the Cholesky factor of S.
log_normal_density <- function(points, mean, S) {
  R <- chol(matrix(S, length(mean)))
  d <- backsolve(R, t(points) - mean, transpose = TRUE)
  -0.5 * (colSums(d^2) + nrow(S) * log(2 * pi)) - sum(log(diag(R)))
}

DENSITY_COVER <- c(0.25, 0.5, 0.75, 0.9, 0.99)
# dark and thick for the inner contours, lighter and thinner outwards: the
# first five of six colours of the viridis scale, whose lightness rises
# steadily, so that the order reads the same with any colour vision
DENSITY_COLOURS <- c("#4B0055", "#274983", "#008298", "#00B28A", "#7ED357")
DENSITY_WIDTHS <- c(2.2, 2, 1.8, 1.6, 1.4)

# Contours of the mixture density at the levels that the stated fractions of
# the observations exceed: the "50%" contour encloses about half the data
# (of the observations not assigned to noise).
draw_density <- function(x, i, j, limits, steps, thin = 1) {
  gx <- seq(limits[1, i], limits[2, i], length.out = steps)
  gy <- seq(limits[1, j], limits[2, j], length.out = steps)
  dens <- pair_density(x, i, j, gx, gy)
  # the levels come from the observations of the Gaussian components: the
  # noise, which the contours leave out, would push the outer ones far out
  gaussian <- x$data[x$classification != 0L, c(i, j), drop = FALSE]
  at_data <- numeric(nrow(gaussian))
  for (k in seq_len(x$components)) {
    S <- component_covariance(x$fit, k, x$p)[c(i, j), c(i, j)]
    at_data <- at_data + x$parameters$pro[k] *
      exp(log_normal_density(gaussian, x$parameters$mu[c(i, j), k], S))
  }
  levels <- stats::quantile(at_data, 1 - DENSITY_COVER, names = FALSE)
  graphics::points(x$data[, i], x$data[, j], pch = 16, cex = point_size(nrow(x$data)),
                   col = grDevices::adjustcolor("grey55", point_alpha(nrow(x$data))))
  # the levels told apart by colour (and named in the legend), not by labels
  # on the lines, which would sit on the points
  graphics::contour(gx, gy, dens, levels = levels, add = TRUE, col = DENSITY_COLOURS,
                    lwd = thin * DENSITY_WIDTHS, drawlabels = FALSE)
}

plot_density <- function(x, dimens, ...) {
  title <- paste("Density:", fit_title(x))
  note <- sprintf("contours enclose %s%% of the observations%s",
                  paste0(100 * DENSITY_COVER, collapse = ", "),
                  if (x$noise) " not assigned to noise" else "")
  if (length(dimens) == 1L) {
    j <- dimens
    v <- x$data[, j]
    pad <- 0.05 * diff(range(v))
    grid <- seq(min(v) - pad, max(v) + pad, length.out = 400)
    total <- numeric(length(grid))
    for (k in seq_len(x$components)) {
      total <- total + x$parameters$pro[k] *
        stats::dnorm(grid, x$parameters$mu[j, k], sqrt(component_covariance(x$fit, k, x$p)[j, j]))
    }
    old <- graphics::par(mar = c(5.1, 4.6, 4.1, 2.1))
    on.exit(graphics::par(old))
    h <- graphics::hist(v, breaks = "FD", plot = FALSE)
    graphics::plot(h, freq = FALSE, col = "grey90", border = "grey60", xlim = range(grid),
                   ylim = c(0, max(total, h$density) * 1.05), xlab = colnames(x$data)[j],
                   main = title, las = 1, ...)
    graphics::lines(grid, total, lwd = 2, col = DENSITY_COLOURS[2])
    graphics::mtext(sprintf("histogram of the data and the fitted density%s",
                            if (x$noise) " (Gaussian components only)" else ""),
                    side = 3, line = 0.4, cex = 0.8)
    return(invisible())
  }
  # wide enough for the outer contours of every component
  limits <- variable_limits(x, 0.999)
  legend <- list(legend = c(sprintf("%g%%", 100 * DENSITY_COVER), "observations",
                            if (x$noise) "(noise not drawn)"),
                 col = c(DENSITY_COLOURS, "grey55", if (x$noise) NA),
                 lty = c(rep(1, length(DENSITY_COVER)), NA, if (x$noise) NA),
                 pch = c(rep(NA, length(DENSITY_COVER)), 16, if (x$noise) NA),
                 lwd = c(DENSITY_WIDTHS, NA, if (x$noise) NA),
                 title = "contour holding")
  if (length(dimens) == 2L) {
    two_variable_frame(x, dimens, limits, title, legend,
                       function(i, j) draw_density(x, i, j, limits, 120), note, ...)
  } else {
    steps <- if (length(dimens) <= 4L) 80L else 50L
    panel_matrix(x, dimens, limits,
                 function(i, j) draw_density(x, j, i, limits, steps,
                                             thin = ellipse_width(length(dimens)) / 2),
                 legend, title, note)
  }
}
