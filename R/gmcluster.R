# Model-based clustering end to end: agglomeration for starting partitions,
# EM for every covariance model and number of components, BIC to choose.

CLUSTER_MODELS <- c("ei", "vi", "eee", "vvv", "eev", "vev")

# Number of free parameters of a G-component mixture in p dimensions: the
# means, the proportions (G - 1, one more with a noise component, whose
# density is fixed by the data region) and the covariance parameters that the
# model's constraints leave free. A shape has p - 1 free values (determinant
# one), an orientation p(p - 1)/2.
mixture_parameters <- function(model, G, p, noise = FALSE) {
  orientation <- p * (p - 1) / 2
  covariance <- switch(model,
                       ei = 1,
                       vi = G,
                       eee = p * (p + 1) / 2,
                       vvv = G * p * (p + 1) / 2,
                       eev = 1 + (p - 1) + G * orientation,
                       vev = G + (p - 1) + G * orientation)
  G * p + (G - 1) + noise + covariance
}

# The covariance matrix of component k of a fit, whatever the model.
component_covariance <- function(fit, k, p) {
  par <- fit$parameters
  switch(fit$model,
         ei = diag(par$sigmasq, p),
         vi = diag(par$sigmasq[[k]], p),
         eee = par$Sigma,
         par$Sigma[, , k])
}

check_models <- function(models) {
  if (!is.character(models) || !length(models) || anyNA(models)) {
    fail("'models' must be a character vector of model names from: %s",
         paste(CLUSTER_MODELS, collapse = ", "))
  }
  bad <- setdiff(models, CLUSTER_MODELS)
  if (length(bad)) {
    fail("'models' contains %s; the models are %s", paste0('"', bad, '"', collapse = ", "),
         paste(CLUSTER_MODELS, collapse = ", "))
  }
  unique(models)
}

check_components <- function(G, n) {
  if (!is.numeric(G) || !length(G) || !is_whole(G) || any(G < 1) || any(G > n)) {
    fail("'G' must be whole numbers of components between 1 and %d (the number of observations)", n)
  }
  sort(unique(as.integer(G)))
}

check_hc_model <- function(hc_model) {
  if (is.null(hc_model)) return(NULL)
  if (!is.character(hc_model) || length(hc_model) != 1L || is.na(hc_model) ||
      !(hc_model %in% HC_MODELS)) {
    fail("'hc_model' must be NULL or one of %s (the agglomeration model)",
         paste0('"', HC_MODELS, '"', collapse = ", "))
  }
  hc_model
}

check_noise_fraction <- function(noise_fraction) {
  if (!is.numeric(noise_fraction) || length(noise_fraction) != 1L ||
      !is.finite(noise_fraction) || noise_fraction < 0 || noise_fraction >= 1) {
    fail("'noise_fraction' must be a number from 0 up to (not including) 1")
  }
  as.double(noise_fraction)
}

# The noise density: NULL or FALSE for none, TRUE for the reciprocal of the
# volume of the data region along its principal axes, or a positive number.
cluster_noise <- function(noise, x) {
  if (is.null(noise) || identical(noise, FALSE)) return(NULL)
  if (isTRUE(noise)) {
    vol <- suppressWarnings(volume(x))
    # Data confined to a subspace leave ranges of rounding size across it,
    # whose reciprocal would be an enormous density.
    flat <- identical(vol$status, "ok") &&
      min(vol$ranges) <= 16 * ncol(x) * .Machine$double.eps * max(abs(x))
    if (!is.finite(vol$Vinv) || flat) {
      fail("'noise = TRUE' needs data that span all %d dimensions (%s); give the noise density as a positive number instead",
           ncol(x), if (flat) "the data region has zero volume up to rounding" else vol$status)
    }
    return(vol$Vinv)
  }
  if (!is.numeric(noise) || length(noise) != 1L || !is.finite(noise) || noise <= 0) {
    fail("'noise' must be NULL, TRUE, FALSE or the noise density as a positive number")
  }
  as.double(noise)
}

# Runs expr and collects its warnings and its error as texts; value is NULL
# after an error.
collect <- function(expr) {
  texts <- character(0)
  value <- withCallingHandlers(
    tryCatch(expr, error = function(e) {
      texts <<- c(texts, conditionMessage(e))
      NULL
    }),
    warning = function(w) {
      texts <<- c(texts, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  list(value = value, texts = texts)
}

# The starting partitions come from one agglomeration of the data. Model vvv
# needs groups with more members than variables before its criterion tells
# groups apart, so small data (or data on which it fails) use ei instead.
# Returns the tree, or NULL and why there is none.
agglomerate <- function(x, hc_model) {
  n <- nrow(x); p <- ncol(x)
  attempt <- function(model) {
    run <- collect(hc(x, model))
    tree <- run$value
    ok <- !is.null(tree) && identical(tree$status, "ok")
    why <- if (ok) "" else sprintf("the agglomeration under model %s failed: %s", model,
                                   if (is.null(tree)) run$texts[1] else tree$status)
    list(tree = if (ok) tree else NULL, why = why)
  }
  if (!is.null(hc_model)) return(attempt(hc_model))
  if (n > 3 * (p + 1)) {
    first <- attempt("vvv")
    if (!is.null(first$tree)) return(first)
  }
  attempt("ei")
}

# Initial noise assignment: within each group of the starting partition, the
# observations farthest from the group mean (Euclidean distance on the
# standardised variables) are moved to the noise component, noise_fraction of
# all observations in total. Each group keeps its member nearest the mean, so
# that no component starts without observations.
noise_start <- function(x, z, noise_fraction) {
  n <- nrow(x)
  spread <- apply(x, 2, stats::sd)
  spread[!is.finite(spread) | spread == 0] <- 1
  xs <- sweep(x, 2, spread, "/")
  groups <- max.col(z, ties.method = "first")
  centres <- rowsum(xs, groups) / as.vector(table(groups))
  distance <- rowSums((xs - centres[match(groups, sort(unique(groups))), , drop = FALSE])^2)
  nearest <- vapply(split(seq_len(n), groups), function(i) i[which.min(distance[i])], 1L)
  candidates <- setdiff(order(distance, decreasing = TRUE), nearest)
  far <- candidates[seq_len(min(floor(noise_fraction * n), length(candidates)))]
  z <- cbind(z, 0)
  z[far, ] <- 0
  z[far, ncol(z)] <- 1
  z
}

# The texts of em(), mstep() and hc() speak of their own arguments (eps, z);
# here they become statements about the fit.
readable_reason <- function(text) {
  text <- sub("^(em|mstep|hc): ", "", text)
  text <- sub("^stopped early: the model degenerated \\(see 'eps'\\)$",
              "EM stopped early: a variance or covariance collapsed (a component on too few distinct points)",
              text)
  text <- sub("^iteration limit reached before convergence$",
              "EM reached its iteration limit before converging", text)
  text <- gsub(" is at or below 'eps(\\[[12]\\])?'", " is (nearly) zero", text)
  text <- gsub(" is too ill-conditioned for 'eps(\\[[12]\\])?'", " is (nearly) singular", text)
  text
}

# One EM fit, with its warnings and errors turned into a reason.
fit_one <- function(x, z, model, Vinv) {
  run <- collect(em(x, z, model, Vinv = Vinv))
  reasons <- unique(readable_reason(run$texts))
  list(fit = run$value, reason = paste(reasons, collapse = "; "))
}

# Why a model with G components is not fitted at all, or "".
not_fitted <- function(model, G, n, p, distinct, tree_why) {
  if (G > distinct) {
    return(sprintf("more components (%d) than distinct observations (%d)", G, distinct))
  }
  if (model %in% c("eee", "vvv", "eev", "vev") && n < p) {
    return(sprintf("the model needs at least as many observations as variables (%d observations, %d variables)",
                   n, p))
  }
  if (G > 1L && nzchar(tree_why)) return(sprintf("no starting partition: %s", tree_why))
  ""
}

gmcluster <- function(x, G = 1:9, models = c("ei", "vi", "eee", "vvv", "eev", "vev"),
                    noise = NULL, hc_model = NULL, noise_fraction = 0.1,
                    hc_subset = 2000L, start = NULL, verbose = interactive()) {
  x <- check_data(x, min_rows = 2L)
  n <- nrow(x); p <- ncol(x)
  if (is.null(colnames(x))) colnames(x) <- paste0("x", seq_len(p))
  # the default range stops at the number of observations; a range given
  # explicitly must lie within it; given starts fix their own numbers of
  # components
  if (missing(G)) G <- if (is.null(start)) G[G <= n] else as.integer(names(check_start(start, n)))
  G <- check_components(G, n)
  models <- check_models(models)
  hc_model <- check_hc_model(hc_model)
  noise_fraction <- check_noise_fraction(noise_fraction)
  hc_subset <- check_hc_subset(hc_subset)
  verbose <- check_flag(verbose, "verbose")
  Vinv <- cluster_noise(noise, x)
  if (is.null(start) && any(G > 1L) && n > 65535L && (is.null(hc_subset) || hc_subset >= n)) {
    fail("'x' has %d observations; the agglomeration that gives the starting partitions handles at most 65535 (set 'hc_subset' to agglomerate a subset)",
         n)
  }
  distinct <- count_distinct(x)
  progress <- progressr::progressor(steps = 1L + length(G) * length(models))
  starts <- plan_starts(x, G, distinct, hc_model, hc_subset, start, verbose)
  progress(sprintf("starting partitions (%s)", starts$method))

  tasks <- list()
  reason <- matrix("", length(G), length(models), dimnames = list(G, models))
  for (m in models) for (a in seq_along(G)) {
    seed <- starts$seeds[[a]]
    skip <- not_fitted(m, G[a], n, p, distinct, starts$why)
    if (!nzchar(skip) && is.null(seed)) {
      skip <- sprintf("no starting partition: the subset of %d rows has fewer than %d", hc_subset, G[a])
    }
    if (nzchar(skip)) {
      reason[a, m] <- skip
      progress(sprintf("model %s, G = %d: not fitted", m, G[a]))
    } else {
      tasks[[length(tasks) + 1L]] <- list(model = m, G = G[a], seed = seed)
    }
  }
  if (verbose) {
    message(sprintf("gmcluster: %d fits (models %s; G = %s) on %d worker%s", length(tasks),
                    paste(models, collapse = ", "), paste(G, collapse = ", "),
                    future::nbrOfWorkers(), if (future::nbrOfWorkers() == 1) "" else "s"))
  }
  settings <- list(Vinv = Vinv, noise_fraction = noise_fraction, equalPro = FALSE)
  summaries <- dispatch_fits(tasks, x, settings, progress)

  bic <- matrix(NA_real_, length(G), length(models), dimnames = list(G, models))
  loglik <- bic
  how <- matrix("", length(G), length(models), dimnames = list(G, models))
  fits <- list()
  for (s in summaries) {
    a <- as.character(s$G)
    reason[a, s$model] <- s$reason
    how[a, s$model] <- s$start
    if (is.finite(s$loglik)) {
      loglik[a, s$model] <- s$loglik
      bic[a, s$model] <- 2 * s$loglik - mixture_parameters(s$model, s$G, p, !is.null(Vinv)) * log(n)
    }
    fits[[paste(s$model, s$G)]] <- s
  }
  result <- list(data = x, n = n, p = p, G = G, models = models, noise = !is.null(Vinv),
                 Vinv = Vinv, bic = bic, loglik = loglik, reason = reason,
                 hc_model = if (is.null(starts$tree)) NA_character_ else starts$tree$model,
                 start = list(method = starts$method, rows = starts$rows, how = how),
                 fits = fits,
                 model = NA_character_, components = NA_integer_, fit = NULL,
                 parameters = NULL, z = NULL, classification = NULL, uncertainty = NULL)
  if (all(is.na(bic))) {
    warning("gmcluster: no model could be fitted to these data; see the reasons in 'reason'",
            call. = FALSE)
  } else {
    best <- arrayInd(which.max(bic), dim(bic))
    # the chosen fit once more, in this process, to keep its probabilities
    chosen <- list(model = models[best[2]], G = G[best[1]], seed = starts$seeds[[best[1]]])
    fit <- fit_task(chosen, x, settings, keep = TRUE)$fit
    z <- fit$z
    classification <- max.col(z, ties.method = "first")
    if (!is.null(Vinv)) classification[classification == ncol(z)] <- 0L
    result$model <- models[best[2]]
    result$components <- G[best[1]]
    result$fit <- fit
    result$parameters <- fit$parameters
    result$z <- z
    result$classification <- stats::setNames(classification, rownames(x))
    largest <- z[cbind(seq_len(n), max.col(z, ties.method = "first"))]
    result$uncertainty <- stats::setNames(1 - largest, rownames(x))
  }
  class(result) <- "zorCluster"
  result
}

print.zorCluster <- function(x, ...) {
  cat(sprintf("zor model-based clustering: %d observations, %d variables%s\n", x$n, x$p,
              if (x$noise) ", with a uniform noise component" else ""))
  if (!is.na(x$hc_model)) {
    cat(sprintf("starting partitions from agglomeration under model %s\n", x$hc_model))
  }
  cat("\nBIC (rows: number of components; NA: no fit, summary() says why):\n")
  print(round(x$bic, 2))
  if (is.na(x$model)) {
    cat("\nno model could be fitted; summary() lists the reasons\n")
    return(invisible(x))
  }
  cat(sprintf("\nbest: model %s with %d component%s, BIC %.2f, log-likelihood %.2f\n",
              x$model, x$components, if (x$components == 1L) "" else "s",
              x$bic[as.character(x$components), x$model],
              x$loglik[as.character(x$components), x$model]))
  invisible(x)
}

summary.zorCluster <- function(object, ...) {
  failed <- which(is.na(object$bic), arr.ind = TRUE)
  notes <- if (nrow(failed)) {
    data.frame(model = colnames(object$bic)[failed[, 2]],
               G = as.integer(rownames(object$bic)[failed[, 1]]),
               reason = object$reason[failed], stringsAsFactors = FALSE)
  } else NULL
  if (is.na(object$model)) {
    return(structure(list(model = NA_character_, n = object$n, failed = notes),
                     class = "summary.zorCluster"))
  }
  sizes <- table(factor(object$classification,
                        levels = c(if (object$noise) 0L, seq_len(object$components))))
  if (object$noise) names(sizes)[1] <- "noise"
  structure(list(model = object$model, components = object$components, n = object$n,
                 bic = object$bic[as.character(object$components), object$model],
                 loglik = object$loglik[as.character(object$components), object$model],
                 sizes = sizes, pro = object$parameters$pro, mean = object$parameters$mu,
                 uncertainty = stats::quantile(object$uncertainty, c(0.5, 0.9, 1)),
                 failed = notes),
            class = "summary.zorCluster")
}

print.summary.zorCluster <- function(x, ...) {
  if (is.na(x$model)) {
    cat(sprintf("no model could be fitted to the %d observations\n", x$n))
    print_failed(x$failed)
    return(invisible(x))
  }
  cat(sprintf("model %s, %d component%s, %d observations\n", x$model, x$components,
              if (x$components == 1L) "" else "s", x$n))
  cat(sprintf("log-likelihood %.3f, BIC %.3f\n\n", x$loglik, x$bic))
  cat("cluster sizes:\n")
  print(x$sizes)
  cat("\nmixing proportions:\n")
  print(round(x$pro, 4))
  cat("\nmeans (one column per component):\n")
  print(round(x$mean, 4))
  cat("\nuncertainty (1 - largest conditional probability): median, 90%, max\n")
  print(round(x$uncertainty, 4))
  print_failed(x$failed)
  invisible(x)
}

print_failed <- function(failed) {
  if (is.null(failed)) return(invisible())
  cat("\nfits without a BIC:\n")
  key <- paste(failed$model, failed$reason, sep = "\r")
  for (k in unique(key)) {
    rows <- key == k
    cat(sprintf("  %s, G = %s: %s\n", failed$model[rows][1],
                paste(failed$G[rows], collapse = ", "), failed$reason[rows][1]))
  }
}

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
