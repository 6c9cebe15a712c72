# Starting values for the EM fits of zor(): the agglomeration of all
# rows, the agglomeration of a random subset of rows extended to every row,
# or partitions the user gives.
#
# A start for G components is a "seed": the rows it describes (NULL for all
# rows), and either group labels on those rows or a matrix of conditional
# probabilities. Seeds are small (at most the subset size in labels) so that
# they travel cheaply to the processes that run the fits; the n-row starting
# matrix is built inside each fit.

# Number of distinct rows of data sorted in canonical order, compared exactly.
count_distinct <- function(x) {
  n <- nrow(x)
  if (n < 2L) return(n)
  n - sum(rowSums(x[-1L, , drop = FALSE] != x[-n, , drop = FALSE]) == 0)
}

check_hc_subset <- function(hc_subset) {
  if (is.null(hc_subset)) return(NULL)
  if (!is.numeric(hc_subset) || length(hc_subset) != 1L || !is_whole(hc_subset) ||
      hc_subset < 2 || hc_subset > 65535) {
    fail("'hc_subset' must be NULL (agglomerate all rows) or a whole number of rows from 2 to 65535")
  }
  as.integer(hc_subset)
}

# Rows for the agglomeration: `size` positions drawn with R's random number
# generator among the n rows in canonical order, so that the rows drawn (as
# data) do not depend on the order in which the caller lists them; returned
# in that canonical order, which is the order the agglomeration sees.
draw_subset <- function(n, size) {
  sort(sample.int(n, size))
}

# One user start: a classification (labels, one per observation) or a matrix
# of conditional probabilities with one column per component. Returns a seed.
user_seed <- function(s, n, where) {
  if (is.data.frame(s)) s <- as.matrix(s)
  if (is.matrix(s)) {
    z <- check_z(s, n, FALSE, where)
    dimnames(z) <- NULL
    return(list(rows = NULL, labels = NULL, z = z, G = ncol(z)))
  }
  if (is.factor(s)) s <- as.character(s)
  if (!(is.numeric(s) || is.character(s)) || length(s) != n || anyNA(s)) {
    fail("'%s' must be a classification (%d labels, one per observation, no missing values) or a matrix of conditional probabilities with %d rows",
         where, n, n)
  }
  groups <- sort(unique(s))
  list(rows = NULL, labels = match(s, groups), z = NULL, G = length(groups))
}

# User starts: one start or a list of them, each giving the partition for its
# own number of components. Returns the seeds named by G.
check_start <- function(start, n) {
  several <- is.list(start) && !is.data.frame(start)
  if (several && !length(start)) fail("'start' must not be an empty list")
  seeds <- if (several) {
    lapply(seq_along(start), function(i) user_seed(start[[i]], n, sprintf("start[[%d]]", i)))
  } else {
    list(user_seed(start, n, "start"))
  }
  counts <- vapply(seeds, function(s) s$G, 1L)
  if (anyDuplicated(counts)) {
    fail("'start' gives more than one starting partition with %d groups", counts[duplicated(counts)][1])
  }
  stats::setNames(seeds, counts)
}

# The starts for every G, on the rows of the frame (see R/invariance.R): where
# they come from, the agglomeration (if any), the subset's rows in the frame
# and one seed per G (NULL where there is none, with the reason in `why`).
plan_starts <- function(frame, G, distinct, hc_model, hc_subset, start, verbose,
                        kmeans = FALSE) {
  n <- nrow(frame$x)
  seeds <- stats::setNames(vector("list", length(G)), G)
  if (1L %in% G) seeds[["1"]] <- list(rows = NULL, labels = NULL, z = NULL, G = 1L)
  plan <- list(method = "agglomeration", rows = NULL, tree = NULL, why = "", seeds = seeds)
  if (!is.null(start)) {
    given <- check_start(start, n)
    missing_G <- setdiff(G, c(1L, as.integer(names(given))))
    if (length(missing_G)) {
      fail("'start' gives starting partitions for G = %s, but 'G' also asks for %s",
           paste(names(given), collapse = ", "), paste(missing_G, collapse = ", "))
    }
    if (verbose) message(sprintf("zor: starting from the given partition%s for G = %s",
                                 if (length(given) > 1L) "s" else "", paste(names(given), collapse = ", ")))
    # the user's rows in the frame's order
    for (g in intersect(names(given), names(seeds))) {
      s <- given[[g]]
      if (!is.null(s$labels)) s$labels <- s$labels[frame$order]
      if (!is.null(s$z)) s$z <- s$z[frame$order, , drop = FALSE]
      plan$seeds[[g]] <- s
    }
    plan$method <- "given"
    return(plan)
  }
  wanted <- G[G > 1L & G <= distinct]
  if (!length(wanted)) return(plan)
  subset <- !is.null(hc_subset) && n > hc_subset
  if (verbose) {
    message(sprintf("zor: agglomeration%s on %s",
                    if (is.null(hc_model)) "" else sprintf(" under model %s", hc_model),
                    if (subset) sprintf("a random subset of %d of the %d rows", hc_subset, n) else
                      sprintf("all %d rows", n)))
  }
  rows <- if (subset) draw_subset(n, hc_subset) else NULL
  agg <- agglomerate(if (subset) frame$start[rows, , drop = FALSE] else frame$start, hc_model)
  plan$method <- if (subset) "subset" else "agglomeration"
  plan$rows <- rows
  plan$tree <- agg$tree
  plan$why <- agg$why
  if (is.null(agg$tree)) return(plan)
  size <- if (subset) hc_subset else n
  for (g in wanted[wanted <= size]) {
    labels <- max.col(partition_z(agg$tree, g), ties.method = "first")
    plan$seeds[[as.character(g)]] <- list(rows = rows, labels = labels, z = NULL, G = g)
  }
  if (kmeans) {
    # drawn here, in the calling process, G by G: the random numbers, and so
    # the partitions, do not depend on the plan
    xs <- if (subset) frame$start[rows, , drop = FALSE] else frame$start
    for (g in wanted[wanted <= size]) {
      labels <- kmeans_partition(xs, g)
      if (!is.null(labels)) {
        plan$seeds[[as.character(g)]]$alternative <- list(rows = rows, labels = labels, z = NULL, G = g)
      }
    }
  }
  plan
}

# A second starting partition of the rows of x into G groups, of another
# kind than the agglomeration's: k-means (Hartigan-Wong, stats::kmeans)
# from centres chosen by k-means++ (the first a row drawn uniformly, each
# next a row drawn with probability proportional to its squared distance
# to the nearest centre chosen so far), with R's random number generator.
# NULL when the rows have fewer than G distinct values or k-means fails.
kmeans_partition <- function(x, G) {
  n <- nrow(x)
  centres <- integer(G)
  centres[1] <- sample.int(n, 1L)
  nearest <- colSums((t(x) - x[centres[1], ])^2)
  for (k in seq_len(G)[-1]) {
    if (!any(nearest > 0)) return(NULL)
    centres[k] <- sample.int(n, 1L, prob = nearest)
    nearest <- pmin(nearest, colSums((t(x) - x[centres[k], ])^2))
  }
  fit <- tryCatch(suppressWarnings(stats::kmeans(x, x[centres, , drop = FALSE], iter.max = 100L)),
                  error = function(e) NULL)
  if (is.null(fit) || length(unique(fit$cluster)) < G) return(NULL)
  # groups numbered by first appearance, as the agglomeration's
  match(fit$cluster, unique(fit$cluster))
}

indicator_z <- function(labels, G) {
  z <- matrix(0, length(labels), G)
  z[cbind(seq_along(labels), labels)] <- 1
  z
}

# Conditional probabilities on all rows from parameters fitted to some of
# them: one E-step at those parameters. A row far from every component (its
# density underflows under every one) starts in the component whose mean is
# nearest on the variables scaled by their spread among the fitted rows.
# NULL when the E-step fails or a component receives no weight.
extend_start <- function(x, xs, fit, model, settings) {
  vinv <- settings$vinv
  e <- collect(estep(x, model, mu = fit$mu, sigmasq = fit$sigmasq, sigma = fit$sigma,
                     pro = fit$pro, vinv = vinv, equal_pro = settings$equal_pro))$value
  if (is.null(e)) return(NULL)
  z <- e$z
  dimnames(z) <- NULL
  if (e$status != "ok") {
    far <- which(!is.finite(rowSums(z)))
    # a failure other than underflow leaves no probabilities at all
    if (length(far) == nrow(z)) return(NULL)
    spread <- apply(xs, 2, stats::sd)
    spread[!is.finite(spread) | spread == 0] <- 1
    distance <- vapply(seq_len(ncol(fit$mu)), function(k) {
      colSums(((t(x[far, , drop = FALSE]) - fit$mu[, k]) / spread)^2)
    }, double(length(far)))
    z[far, ] <- 0
    z[cbind(far, max.col(-matrix(distance, length(far)), ties.method = "first"))] <- 1
  }
  G <- ncol(fit$mu)
  if (!all(colSums(z[, seq_len(G), drop = FALSE]) > 0)) return(NULL)
  z
}

# Parameters from the subset's partition zs: one M-step of `model` on the
# subset rows, or (refined) EM of `model` on the subset rows from that
# partition, run to convergence or to its iteration limit. NULL when the
# M-step fails or the EM ends without parameters (a collapse or breakdown
# on the subset).
subset_parameters <- function(xs, zs, model, settings, refine) {
  vinv <- settings$vinv
  if (!refine) {
    fit <- collect(mstep(xs, zs, model, vinv = vinv, equal_pro = settings$equal_pro))$value
    return(if (is.null(fit) || fit$status != "ok") NULL else fit)
  }
  # in the space (plain or log-space E-steps) and with the prior the fits on
  # all rows use
  fit <- fit_one(xs, zs, model, vinv, settings$equal_pro,
                 if (is.null(settings$log_space)) FALSE else settings$log_space, settings$prior)$fit
  if (is.null(fit) || is.null(fit$parameters) || !is.finite(fit$loglik)) return(NULL)
  structure(fit$parameters, iterations = fit$iterations)
}

# The n-row starting probabilities of one fit, built inside the fit. A seed
# on a subset of rows is extended to all rows under the model being fitted:
# parameters from the subset (EM on the subset when settings$refine_start,
# otherwise one M-step on its partition), then one E-step on all rows. When
# the subset EM ends without parameters, the one M-step is tried; when the
# partition degenerates under the model (a group too small or too flat for
# its covariance), model "ei" gives the parameters instead, its one
# variance pooled over all groups. `how` says which start was used.
start_z <- function(x, seed, model, settings) {
  noisy <- !is.null(settings$vinv)
  if (is.null(seed$rows)) {
    z <- if (!is.null(seed$z)) seed$z else if (!is.null(seed$labels))
      indicator_z(seed$labels, seed$G) else matrix(1, nrow(x), 1L)
    if (noisy) z <- noise_start(x, z, settings$noise_fraction)
    return(list(z = z, how = "direct", why = "", iterations = 0L))
  }
  xs <- x[seed$rows, , drop = FALSE]
  z <- indicator_z(seed$labels, seed$G)
  if (noisy) z <- noise_start(xs, z, settings$noise_fraction)
  attempts <- list(list(model, TRUE, "subset EM"), list(model, FALSE, "subset"),
                   list("ei", FALSE, "subset, ei"))
  if (!isTRUE(settings$refine_start)) attempts <- attempts[-1L]
  if (model == "ei") attempts <- attempts[-length(attempts)]
  for (a in attempts) {
    fit <- subset_parameters(xs, z, a[[1]], settings, a[[2]])
    zall <- if (!is.null(fit)) extend_start(x, xs, fit, a[[1]], settings)
    if (!is.null(zall)) {
      return(list(z = zall, how = a[[3]], why = "",
                  iterations = if (a[[2]]) attr(fit, "iterations") else 0L))
    }
  }
  list(z = NULL, how = "none", iterations = 0L,
       why = sprintf("no starting values: the subset partition into %d groups degenerates under model %s",
                     seed$G, if (model == "ei") "ei" else paste(model, "and under ei")))
}
