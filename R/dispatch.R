# The (model, G) fits of gmcluster() are independent: they run through the
# future framework, where the user's future::plan() chooses the processes or
# machines. Each fit is a pure function of the data, its seed and the fixed
# settings (no random numbers), so the results do not depend on the plan or
# the number of workers. A worker sends back a summary without any n-row
# object; only the chosen fit is run once more to keep its probabilities.

# A relative cost of one EM iteration, used only to start the expensive fits
# first so that they do not finish last on an otherwise idle pool: a row pass
# costs about p per component for the spherical models and p^2 per component
# for those with full covariance matrices, more for the orientation models
# with their decompositions.
fit_cost <- function(model, G, p) {
  G * switch(model, ei = , vi = p, eee = p * p, vvv = p * p + p, eev = , vev = 2 * p * p)
}

# One fit from its seed. Returns the summary: log-likelihood (NA without a
# fit), reason, how it started, the EM's course and the parameters; with
# keep = TRUE also the whole fit with its conditional probabilities.
fit_task <- function(task, x, settings, keep = FALSE) {
  start <- start_z(x, task$seed, task$model, settings)
  out <- list(model = task$model, G = task$G, loglik = NA_real_, reason = start$why,
              start = start$how, classification_term = NA_real_, iterations = NA_integer_,
              converged = NA, status = NA_character_, parameters = NULL)
  if (is.null(start$z)) {
    out$conditions <- list(list(cause = "no_start", class = "zor_no_start", message = start$why))
    return(out)
  }
  one <- fit_one(x, start$z, task$model, settings$Vinv, settings$equalPro)
  fit <- one$fit
  out$reason <- one$reason
  out$conditions <- one$conditions
  if (is.null(fit) || !is.finite(fit$loglik)) {
    if (!nzchar(out$reason)) out$reason <- "the fit has no finite log-likelihood"
    return(out)
  }
  out$loglik <- fit$loglik
  # twice the log-likelihood of the hard classification relative to the
  # soft one, for ICL
  out$classification_term <- icl_value(0, fitted_estep(fit, x)$z)
  out$iterations <- fit$iterations
  out$converged <- fit$converged
  out$status <- fit$status
  out$parameters <- fit$parameters
  if (keep) out$fit <- fit
  out
}

# The function each worker runs: a fit whose failure, whatever it is, comes
# back as its reason, and one step of progress.
run_fit <- function(task, x, settings, progress) {
  out <- tryCatch(fit_task(task, x, settings), error = function(e) {
    list(model = task$model, G = task$G, loglik = NA_real_,
         reason = sprintf("the fit failed: %s", conditionMessage(e)), start = "none",
         conditions = list(list(cause = "error", class = class(e)[1], message = conditionMessage(e))))
  })
  progress(sprintf("model %s, G = %d", task$model, task$G))
  out
}

lost_fit <- function(task, e) {
  list(model = task$model, G = task$G, loglik = NA_real_,
       reason = sprintf("the process running the fit failed: %s", conditionMessage(e)),
       start = "none",
       conditions = list(list(cause = "error", class = class(e)[1], message = conditionMessage(e))))
}

# Runs the tasks through future.apply, one future per fit (on more than one
# worker), the most expensive first, and returns their summaries in the order of the tasks.
# A worker that dies takes only its own fit down: after such an error the
# fits are rerun one by one and the lost ones come back with their reason.
dispatch_fits <- function(tasks, x, settings, progress) {
  if (!length(tasks)) return(list())
  p <- ncol(x)
  first <- order(-vapply(tasks, function(t) fit_cost(t$model, t$G, p), 1), seq_along(tasks))
  # one future per fit balances the load over several workers; a single
  # worker gains nothing from that and is spared the overhead
  size <- if (future::nbrOfWorkers() > 1) 1L else length(tasks)
  run <- function(items) {
    future.apply::future_lapply(items, run_fit, x = x, settings = settings, progress = progress,
                                future.chunk.size = size, future.seed = FALSE,
                                future.packages = "zor")
  }
  values <- tryCatch(run(tasks[first]), FutureError = function(e) NULL)
  if (is.null(values)) {
    values <- lapply(tasks[first], function(task) {
      tryCatch(run(list(task))[[1L]], FutureError = function(e) lost_fit(task, e))
    })
  }
  out <- vector("list", length(tasks))
  out[first] <- values
  out
}
