# The (model, G) fits of zor() are independent: they run through the
# future framework, where the user's future::plan() chooses the processes or
# machines. Each fit is a pure function of the data, its seed and the fixed
# settings (no random numbers), so the results do not depend on the plan or
# the number of workers. A worker sends back a summary without any n-row
# object, except for a fit that may be the chosen one (see dispatch_fits()),
# whose whole fit comes back so that it need not run twice.

# One fit from its seed, on data = list(fit = the frame's scaled data, scale =
# its scale), rows in canonical order. Returns the summary: log-likelihood,
# BIC and ICL in the caller's units (NA without a fit), reason, how it
# started, the EM's course and the parameters, and the whole fit as `fit`:
# with a frame (in the calling process) its conditional probabilities are in
# the caller's row order, without one in the canonical order of the frame
# (see caller_fit()).
fit_task <- function(task, data, settings, frame = NULL) {
  alternative <- task$seed$alternative
  if (!is.null(alternative)) {
    # two starts: the fit with the higher log-likelihood is kept (the
    # agglomeration's on a tie); the other's log-likelihood is recorded
    task$seed$alternative <- NULL
    first <- fit_task(task, data, settings, frame)
    task$seed <- alternative
    second <- fit_task(task, data, settings, frame)
    second$start <- paste0(second$start, ", k-means")
    better <- is.finite(second$loglik) && !isTRUE(first$loglik >= second$loglik)
    out <- if (better) second else first
    out$other_loglik <- if (better) first$loglik else second$loglik
    return(out)
  }
  # the data and noise density in the coordinates of the model's family
  coords <- family_coordinates(data, task$model, settings)
  data <- coords$data
  settings <- coords$settings
  settings$prior <- scale_prior(settings$prior, data$scale)
  x <- data$fit
  n <- nrow(x); p <- ncol(x)
  start <- start_z(x, task$seed, task$model, settings)
  if (is.null(start$z)) {
    return(no_fit(task, start$why, start$how,
                  list(cause = "no_start", class = "zor_no_start", message = start$why)))
  }
  out <- no_fit(task, "", start$how)
  out$start_iterations <- start$iterations
  one <- fit_one(x, start$z, task$model, settings$vinv, settings$equal_pro, settings$log_space,
                 settings$prior, if (is.null(settings$threads)) 1L else settings$threads)
  fit <- one$fit
  out$reason <- one$reason
  out$conditions <- one$conditions
  if (is.null(fit) || !is.finite(fit$loglik)) {
    if (!nzchar(out$reason)) out$reason <- "the fit has no finite log-likelihood"
    return(out)
  }
  # a posterior-mode fit's z is already the (log-space) E-step at its parameters
  hard <- if (is.null(fit$prior)) fit_estep(fit, x)$z else fit$z
  fit <- unscale_fit(fit, data$scale)
  # a worker keeps the canonical row order: it returns no n-row object
  if (!is.null(frame)) fit <- caller_fit(fit, frame)
  unrepresentable <- representation_failure(fit)
  if (nzchar(unrepresentable)) {
    return(no_fit(task, unrepresentable, start$how,
                  list(cause = status_cause(unrepresentable),
                       class = cause_classes(status_cause(unrepresentable))[1],
                       message = paste("zor:", unrepresentable))))
  }
  out$loglik <- fit$loglik
  out$bic <- bic_value(fit$loglik, mixture_parameters(task$model, task$G, p, !is.null(settings$vinv),
                                                      settings$equal_pro), n)
  out$icl <- icl_value(out$bic, hard)
  out$iterations <- fit$iterations
  out$converged <- fit$converged
  out$status <- fit$status
  out$log_space <- fit$log_space
  out$parameters <- fit$parameters
  if (!is.null(fit$prior)) out$prior <- fit$prior
  out$fit <- fit
  out
}

# A fit returned by a worker (rows in canonical order) in the caller's row
# order: what fit_task() with the frame would have returned.
caller_fit <- function(fit, frame) {
  fit$z <- fit$z[frame$rank, , drop = FALSE]
  dimnames(fit$z) <- list(rownames(frame$x)[frame$rank], colnames(fit$z))
  fit
}

# The value of a summary under the criterion that chooses, NA without one.
criterion_value <- function(s, criterion) {
  v <- if (identical(criterion, "ICL")) s$icl else s$bic
  if (length(v) == 1L && is.finite(v)) v else NA_real_
}

# The summary of a fit without a result: its reason, how it started and the
# condition that stopped it.
no_fit <- function(task, reason, how, condition = NULL) {
  list(model = task$model, G = task$G, loglik = NA_real_, bic = NA_real_, icl = NA_real_,
       reason = reason, start = how, iterations = NA_integer_, converged = NA,
       status = NA_character_, parameters = NULL,
       conditions = if (!is.null(condition)) list(condition))
}

error_record <- function(e) {
  list(cause = "error", class = class(e)[1], message = conditionMessage(e))
}

# The function each worker runs: a fit whose failure, whatever it is, comes
# back as its reason, and one step of progress. The whole fit (its n-row
# probabilities) stays in the summary only when the fit scores at least
# `keep_from` under the criterion, i.e. when it may be the chosen one.
run_fit <- function(task, data, settings, progress, keep_from = -Inf) {
  out <- tryCatch(fit_task(task, data, settings), error = function(e) {
    no_fit(task, sprintf("the fit failed: %s", conditionMessage(e)), "none", error_record(e))
  })
  value <- criterion_value(out, settings$criterion)
  if (is.na(value) || value < keep_from) out$fit <- NULL
  progress(sprintf("model %s, G = %d", task$model, task$G))
  out
}

# A bundle of fits run one after the other by one worker; a fit that scores
# below the best so far (of the caller when the bundle started, or of the
# bundle itself) cannot be the chosen one and travels without its fit.
run_bundle <- function(bundle, data, settings, progress, keep_from = -Inf) {
  out <- vector("list", length(bundle))
  for (i in seq_along(bundle)) {
    out[[i]] <- run_fit(bundle[[i]], data, settings, progress, keep_from)
    value <- criterion_value(out[[i]], settings$criterion)
    if (!is.na(value) && value > keep_from) {
      keep_from <- value
      # the bundle's earlier fits that this one beats cannot be chosen
      for (j in seq_len(i - 1L)) {
        if (!is.null(out[[j]]$fit) && criterion_value(out[[j]], settings$criterion) < value) {
          out[[j]]$fit <- NULL
        }
      }
    }
  }
  out
}

# What a worker runs: one bundle of fits. Its environment is the base
# namespace, not zor's: a function of the zor namespace travels as a
# reference to that namespace, which the worker would load from its own
# default libraries before any of this code runs, and a package installed
# in a library of the caller's own (R CMD INSTALL -l) is not found there.
# The worker loads zor from the library the caller loaded it from, or, where
# that path does not exist (another machine), from its own libraries.
bundle_entry <- function(bundle, data, settings, progress, library, keep_from) {
  ns <- loadNamespace("zor", lib.loc = c(library[dir.exists(library)], .libPaths()))
  ns$run_bundle(bundle, data, settings, progress, keep_from)
}
environment(bundle_entry) <- baseenv()

# The call a future evaluates, on the globals dispatch_fits() gives it.
WORKER_CALL <- quote(entry(bundle, data, settings, progress, library, keep_from))

# TRUE for a fit's summary as run_fit() returns it.
is_summary <- function(s) is.list(s) && is.character(s$model) && is.numeric(s$G)

# Rows times variables from which one future per fit pays: below, most fits
# take about as long as the round trip of a future (tens of milliseconds)
# plus the data's transfer; measured at p = 5, 10^4 rows ran slower on eight
# workers with one future per fit than in one process. At 10^5 rows one
# future per fit (5.4-5.5 s for the four-model grid on eight workers) and
# one bundle per worker (4.5-5.2 s) were within the noise of a loaded
# machine; one future per fit keeps the load balanced when a few fits need
# many more iterations than estimated.
FUTURE_PER_FIT <- 5e5

# The fits that may be the chosen one, as their summaries come in: those
# with the best criterion value so far (all of them when several tie),
# whole; every other summary without its fit, so that at most a few n-row
# objects are held at a time.
keeper <- function(criterion) {
  best <- -Inf
  kept <- list()
  list(add = function(s) {
    value <- criterion_value(s, criterion)
    if (!is.null(s$fit) && !is.na(value) && value >= best) {
      if (value > best) kept <<- list()
      best <<- value
      kept[[paste(s$model, s$G)]] <<- s$fit
    }
    s$fit <- NULL
    s
  }, best = function() best, kept = function() kept)
}

# Runs the tasks through the future framework and returns their summaries
# in the order of the tasks, with attribute "fits": the whole fits that may
# be the chosen one (canonical row order). The most expensive fits start
# first. On one worker all fits form one future; on several, each large fit
# is a future of its own, which balances the load dynamically (how many EM
# iterations a fit needs is not known in advance), while small data go in
# one bundle per worker (each fit, costliest first, to the bundle of least
# estimated cost), so that the data travel once per worker and the futures'
# overhead (tens of milliseconds each) does not dominate: at n = 2 10^4,
# p = 5, four models, eight workers took 1.1-1.3 s with one bundle each
# against 1.5-1.6 s with two and 3 s in one process. The futures are created one at a
# time (a plan whose workers are all busy makes the creation wait), and each
# is given the best criterion value of the summaries in so far: only fits
# that reach it send their n-row probabilities back. A worker that dies
# (killed, out of memory) breaks the run, and the plan's other workers may
# not survive it: the fits then run again in this process, one after the
# other, with a warning; their results are the same.
dispatch_fits <- function(tasks, data, settings, progress) {
  if (!length(tasks)) return(structure(list(), fits = list()))
  x <- data$fit
  cost <- vapply(tasks, function(t) fit_cost(t$model, t$G, ncol(x)), 1)
  first <- order(-cost, seq_along(tasks))
  workers <- future::nbrOfWorkers()
  # the cores zor() was given, shared among the workers' fits
  settings$threads <- threads_per_fit(settings$threads, workers)
  count <- if (workers <= 1) 1L else if (as.double(nrow(x)) * ncol(x) >= FUTURE_PER_FIT)
    length(tasks) else min(length(tasks), as.integer(min(workers, 1e6)))
  # each fit, costliest first, to the bundle with the least cost so far
  load <- double(count)
  bundle_of <- integer(length(tasks))
  for (i in first) {
    b <- which.min(load)
    bundle_of[i] <- b
    load[b] <- load[b] + cost[i]
  }
  bundles <- split(first, bundle_of[first])
  library <- dirname(getNamespaceInfo("zor", "path"))
  keep <- keeper(settings$criterion)
  out <- vector("list", length(tasks))
  run <- function() {
    pending <- list()
    collect_done <- function(wait) {
      for (b in names(pending)) {
        # a zero timeout: a cluster future otherwise waits 10 ms for news
        # from its worker on every check, for every future still running
        if (!wait && !future::resolved(pending[[b]], timeout = 0)) next
        values <- future::value(pending[[b]])
        rows <- bundles[[b]]
        if (length(values) != length(rows) || !all(vapply(values, is_summary, NA))) {
          stop("the plan returned something other than the fits' summaries")
        }
        out[rows] <<- lapply(values, keep$add)
        pending[[b]] <<- NULL
      }
    }
    for (b in names(bundles)) {
      pending[[b]] <- future::future(
        WORKER_CALL, substitute = FALSE,
        globals = list(entry = bundle_entry, bundle = tasks[bundles[[b]]], data = data,
                       settings = settings, progress = progress, library = library,
                       keep_from = keep$best()),
        packages = character(0), seed = FALSE)
      collect_done(FALSE)
    }
    collect_done(TRUE)
  }
  # Whatever escapes the futures comes from the plan, not from a fit
  # (run_fit() turns every error of a fit into its reason): a worker that
  # died, a plan whose workers are gone, a package that cannot be loaded
  # there. Its results are not used.
  problem <- tryCatch({
    run()
    ""
  }, error = function(e) sprintf("%s: %s", class(e)[1], conditionMessage(e)))
  if (nzchar(problem)) {
    zor_warn("failure", sprintf("zor: the fits could not run on the future plan (%s); they run again in this process",
                                problem))
    keep <- keeper(settings$criterion)
    for (i in first) {
      out[[i]] <- keep$add(run_fit(tasks[[i]], data, settings, progress, keep$best()))
    }
  }
  structure(out, fits = keep$kept())
}

# Every (model, G) fit: the reasons of those not made, the others through
# dispatch_fits(); returns the tables (G by models) of log-likelihood, BIC,
# ICL, reason, cause and start, the conditions the fits raised and the
# summaries by "model G".
run_fits <- function(frame, G, models, distinct, starts, settings, progress, verbose) {
  n <- nrow(frame$x); p <- ncol(frame$x)
  table <- matrix(NA_real_, length(G), length(models), dimnames = list(G, models))
  text <- matrix("", length(G), length(models), dimnames = list(G, models))
  reason <- text
  cause <- text
  tasks <- list()
  for (m in models) for (a in seq_along(G)) {
    seed <- starts$seeds[[a]]
    skip <- not_fitted(m, G[a], n, p, distinct, starts$why)
    if (!nzchar(skip) && is.null(seed)) {
      skip <- zor_status(sprintf("no starting partition: the agglomerated subset has fewer than %d rows",
                                 G[a]), "no_start")
    }
    if (nzchar(skip)) {
      reason[a, m] <- skip
      cause[a, m] <- cause_classes(status_cause(skip))[1]
      progress(sprintf("model %s, G = %d: not fitted", m, G[a]))
    } else {
      tasks[[length(tasks) + 1L]] <- list(model = m, G = G[a], seed = seed)
    }
  }
  workers <- future::nbrOfWorkers()
  if (verbose) {
    message(sprintf("zor: %d fits (models %s; G = %s) on %s worker%s", length(tasks),
                    paste(models, collapse = ", "), paste(G, collapse = ", "),
                    format(workers), if (workers == 1) "" else "s"))
  }
  summaries <- dispatch_fits(tasks, fit_data(frame), settings, progress)
  out <- list(loglik = table, bic = table, icl = table, reason = reason, cause = cause,
              how = text, fits = list(),
              log_space = matrix(NA, length(G), length(models), dimnames = list(G, models)))
  raised <- list()
  for (s in summaries) {
    a <- as.character(s$G)
    out$reason[a, s$model] <- s$reason
    out$how[a, s$model] <- s$start
    if (length(s$conditions)) {
      out$cause[a, s$model] <- s$conditions[[length(s$conditions)]]$class
      raised <- c(raised, list(condition_table(s$model, s$G, s$conditions)))
    }
    out$loglik[a, s$model] <- s$loglik
    out$bic[a, s$model] <- s$bic
    out$icl[a, s$model] <- s$icl
    if (!is.null(s$log_space)) out$log_space[a, s$model] <- s$log_space
    out$fits[[paste(s$model, s$G)]] <- s
  }
  out$conditions <- do.call(rbind, c(list(condition_table(character(0), integer(0), list())), raised))
  out$kept <- attr(summaries, "fits")
  out
}

# The chosen fit, its probabilities in the caller's row order: the one its
# worker sent back, or, should it be missing, the fit once more in this
# process (the fits are deterministic, so it is the fit the summary
# describes).
chosen_fit <- function(frame, model, G, starts, settings, kept = list()) {
  fit <- kept[[paste(model, G)]]
  if (!is.null(fit)) return(caller_fit(fit, frame))
  task <- list(model = model, G = G, seed = starts$seeds[[as.character(G)]])
  fit_task(task, fit_data(frame), settings, frame = frame)$fit
}
