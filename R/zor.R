# Model-based clustering end to end: agglomeration for starting partitions,
# EM for every covariance model and number of components, BIC to choose.

# The models to fit: NULL for all of them, in the table's order.
check_models <- function(models) {
  if (is.null(models)) return(MODEL_NAMES)
  if (!is.character(models) || !length(models) || anyNA(models)) {
    fail("'models' must be a character vector of model names from: %s",
         paste(MODEL_NAMES, collapse = ", "))
  }
  bad <- setdiff(models, MODEL_NAMES)
  agglomeration_only <- intersect(bad, HC_MODELS)
  if (length(agglomeration_only)) {
    fail("'models' contains %s: an agglomeration-only model, which gives starting partitions (as 'hc_model') but is not fitted by EM; the models are %s",
         paste0('"', agglomeration_only, '"', collapse = ", "), paste(MODEL_NAMES, collapse = ", "))
  }
  if (length(bad)) {
    fail("'models' contains %s; the models are %s", paste0('"', bad, '"', collapse = ", "),
         paste(MODEL_NAMES, collapse = ", "))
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
# volume of the data region along its principal axes, or a positive number
# (in the units of the data). Returned as the density for the scaled data the
# fits run on, x = frame$fit.
cluster_noise <- function(noise, frame) {
  if (is.null(noise) || identical(noise, FALSE)) return(NULL)
  x <- frame$fit
  if (isTRUE(noise)) {
    vol <- suppressWarnings(volume(x))
    # Data confined to a subspace leave ranges of rounding size across it,
    # whose reciprocal would be an enormous density.
    flat <- identical(vol$status, "ok") &&
      min(vol$ranges) <= 16 * ncol(x) * .Machine$double.eps * max(abs(x))
    if (!is.finite(vol$vinv) || flat) {
      fail("'noise = TRUE' needs data that span all %d dimensions (%s); give the noise density as a positive number instead",
           ncol(x), if (flat) "the data region has zero volume up to rounding" else vol$status)
    }
    return(vol$vinv)
  }
  if (!is.numeric(noise) || length(noise) != 1L || !is.finite(noise) || noise <= 0) {
    fail("'noise' must be NULL, TRUE, FALSE or the noise density as a positive number")
  }
  scaled <- noise_density(as.double(noise), ncol(x), to = frame$scale)
  if (!is.finite(scaled) || scaled <= 0) {
    fail("'noise' = %g is out of range for data of scale %g in %d dimensions", noise,
         frame$scale, ncol(x))
  }
  scaled
}

# Runs expr and collects its warnings and its error, each as its cause,
# class and message; value is NULL after an error. Plain data, so that the
# record travels back from a parallel worker as it is.
collect <- function(expr) {
  conditions <- list()
  keep <- function(condition) {
    conditions[[length(conditions) + 1L]] <<-
      list(cause = condition_cause(condition), class = class(condition)[1],
           message = conditionMessage(condition))
  }
  value <- withCallingHandlers(
    tryCatch(expr, error = function(e) {
      keep(e)
      NULL
    }),
    warning = function(w) {
      keep(w)
      invokeRestart("muffleWarning")
    })
  list(value = value, conditions = conditions)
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
                                   if (is.null(tree)) run$conditions[[1]]$message else tree$status)
    list(tree = if (ok) tree else NULL, why = why)
  }
  if (!is.null(hc_model)) return(attempt(hc_model))
  if (n > 3 * (p + 1)) {
    first <- attempt("vvv")
    if (!is.null(first$tree)) return(first)
    # the fallback's failure alone would hide the one that came first
    second <- attempt("ei")
    if (is.null(second$tree)) second$why <- paste0(first$why, "; then ", second$why)
    return(second)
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

# Whether a collected EM run fitted, or stopped on a degeneracy, which the
# log-space arithmetic would not change.
fitted_or_collapsed <- function(run) {
  fit <- run$value
  (!is.null(fit) && is.finite(fit$loglik)) ||
    any(vapply(run$conditions, function(condition) identical(condition$cause, "collapse"), NA))
}

# One EM fit, the conditions it raised (a fit without a finite
# log-likelihood has at least one) and the reason for people they give.
# log_space: TRUE or FALSE for em(); NA runs the plain EM and, when that
# fit breaks down (no finite log-likelihood without a degeneracy stop), the
# log-space EM from the same start, keeping it when it fits.
fit_one <- function(x, z, model, vinv, equal_pro = FALSE, log_space = NA, prior = NULL,
                    threads = 1L) {
  attempt <- function(log) {
    collect(em(x, z, model, vinv = vinv, equal_pro = equal_pro, log_space = log,
               prior = prior, threads = threads))
  }
  run <- attempt(isTRUE(log_space))
  # a posterior-mode fit is in log space whatever log_space says
  if (is.null(prior) && is.na(log_space) && !fitted_or_collapsed(run)) {
    second <- attempt(TRUE)
    if (!is.null(second$value) && is.finite(second$value$loglik)) run <- second
  }
  conditions <- run$conditions
  if ((is.null(run$value) || !is.finite(run$value$loglik)) && !length(conditions)) {
    conditions <- list(list(cause = "no_likelihood", class = "zor_no_likelihood",
                            message = "em: the fit has no finite log-likelihood"))
  }
  list(fit = run$value, conditions = conditions,
       reason = if (length(conditions)) fit_reason(conditions) else "")
}

# Why a model with G components is not fitted at all, or "".
not_fitted <- function(model, G, n, p, distinct, tree_why) {
  if (G > distinct) {
    return(zor_status(sprintf("more components (%d) than distinct observations (%d)", G, distinct),
                      "too_many_components"))
  }
  if (needs_rows(model, n, p)) {
    return(zor_status(sprintf("the model needs at least as many observations as variables (%d observations, %d variables)",
                              n, p), "too_few_observations"))
  }
  if (G > 1L && nzchar(tree_why)) {
    return(zor_status(sprintf("no starting partition: %s", tree_why), "no_start"))
  }
  ""
}

zor <- function(x, G = 1:9, models = NULL, noise = NULL, hc_model = NULL, noise_fraction = 0.1,
                    criterion = c("BIC", "ICL"), equal_pro = FALSE,
                    hc_subset = 2000L, start = NULL, refine_start = TRUE,
                    kmeans_start = FALSE, verbose = interactive(), log_space = TRUE,
                    prior = NULL, threads = NULL) {
  threads <- check_threads(threads)
  x <- check_data(x, min_rows = 2L)
  n <- nrow(x); p <- ncol(x)
  colnames(x) <- variable_names(colnames(x), p)
  # the default range stops at the number of observations; a range given
  # explicitly must lie within it; given starts fix their own numbers of
  # components
  if (missing(G)) G <- if (is.null(start)) G[G <= n] else as.integer(names(check_start(start, n)))
  G <- check_components(G, n)
  prior_given <- !is.null(prior)
  # with a prior the default is every model that has a posterior mode
  models <- if (is.null(models) && prior_given) prior_models() else check_models(models)
  hc_model <- check_hc_model(hc_model)
  noise_fraction <- check_noise_fraction(noise_fraction)
  hc_subset <- check_hc_subset(hc_subset)
  verbose <- check_flag(verbose, "verbose")
  refine_start <- check_flag(refine_start, "refine_start")
  kmeans_start <- check_flag(kmeans_start, "kmeans_start")
  criterion <- check_criterion(criterion)
  equal_pro <- check_flag(equal_pro, "equal_pro")
  if (!is.logical(log_space) || length(log_space) != 1L) {
    fail("'log_space' must be TRUE, FALSE or NA")
  }
  prior <- check_prior(prior)
  if (is.null(start) && any(G > 1L) && n > 65535L && (is.null(hc_subset) || hc_subset >= n)) {
    fail("'x' has %d observations; the agglomeration that gives the starting partitions handles at most 65535 (set 'hc_subset' to agglomerate a subset)",
         n)
  }
  # fits and agglomeration run on the rows in canonical order and on scaled
  # data (see R/invariance.R); results are mapped back
  frame <- invariant_frame(x)
  vinv <- cluster_noise(noise, frame)
  distinct <- count_distinct(frame$x)
  progress <- progressr::progressor(steps = 1L + length(G) * length(models))
  starts <- plan_starts(frame, G, distinct, hc_model, hc_subset, start, verbose, kmeans_start)
  progress(sprintf("starting partitions (%s)", starts$method))
  # the prior in the units of x; each fit puts it in its own coordinates
  settings <- list(vinv = vinv, noise_fraction = noise_fraction, equal_pro = equal_pro,
                   refine_start = refine_start, criterion = criterion, log_space = log_space,
                   prior = prior, threads = threads)
  fitted <- run_fits(frame, G, models, distinct, starts, settings, progress, verbose)

  result <- list(data = x, n = n, p = p, G = G, models = models, noise = !is.null(vinv),
                 vinv = if (is.null(vinv)) NULL else noise_density(vinv, p, from = frame$scale), equal_pro = equal_pro,
                 criterion = criterion, prior = prior, bic = fitted$bic, icl = fitted$icl,
                 loglik = fitted$loglik, reason = fitted$reason, cause = fitted$cause,
                 log_space = fitted$log_space,
                 conditions = fitted$conditions,
                 hc_model = if (is.null(starts$tree)) NA_character_ else starts$tree$model,
                 start = list(method = starts$method,
                              rows = if (!is.null(starts$rows)) frame$order[starts$rows],
                              how = fitted$how),
                 fits = fitted$fits,
                 model = NA_character_, components = NA_integer_, fit = NULL,
                 parameters = NULL, z = NULL, classification = NULL, uncertainty = NULL)
  if (all(is.na(fitted$bic))) {
    zor_warn("no_fit", "zor: no model could be fitted to these data; see the reasons in 'reason'")
  } else {
    warn_only_one_component(fitted, G)
    best <- best_cell(if (criterion == "ICL") fitted$icl else fitted$bic,
                      mixture_parameter_table(models, G, p, !is.null(vinv), equal_pro))
    fit <- chosen_fit(frame, models[best[2]], G[best[1]], starts, settings, fitted$kept)
    z <- fit$z
    result$model <- models[best[2]]
    result$components <- G[best[1]]
    result$fit <- fit
    result$parameters <- fit$parameters
    result$z <- z
    result$classification <- stats::setNames(hard_classification(z, !is.null(vinv)), rownames(x))
    largest <- z[cbind(seq_len(n), max.col(z, ties.method = "first"))]
    result$uncertainty <- stats::setNames(1 - largest, rownames(x))
    warn_unsupported(result$components, n, result$model, z, p)
  }
  class(result) <- "zor"
  result
}
