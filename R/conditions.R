# The conditions zor signals. Every warning and error the package raises is a
# classed condition, so that callers can handle one cause without matching
# message texts:
#
#   zor_condition
#     zor_error                 every error (fail(): bad arguments, impossible requests)
#     zor_warning               every warning, of one cause (ZOR_CAUSES below)
#       zor_degenerate          the causes whose result exists but is not meaningful
#   zor_not_dendrogram          (error) a tree that cannot become an hclust tree
#
# and zor_no_fit is an error class too (predict() and others on a result
# without a fit). man/zor-conditions.Rd describes every class for users.
#
# ZOR_CAUSES has one row per cause: its name, its class, the
# class it refines (if any) and what it means for a fitted mixture in words
# for people (the reasons zor() records for the fits that failed). The
# classes of a cause are its own and the one it refines, most specific
# first, without the two common ones (zor_warning, zor_condition) that
# zor_warning_condition() adds. A new cause is one more row here and one
# more item in man/zor-conditions.Rd (a test keeps the two in step).
cause_row <- function(cause, refines, reason) {
  data.frame(cause = cause, class = paste0("zor_", cause), refines = refines, reason = reason,
             stringsAsFactors = FALSE)
}

ZOR_CAUSES <- rbind(
  cause_row("underflow", "zor_degenerate", "every component density underflows for some observation"),
  cause_row("overflow", "zor_degenerate", "the data or the parameters exceed the range of doubles"),
  cause_row("rounding_variance", "zor_degenerate",
            "a variance is at the level of rounding error of the data"),
  cause_row("singular", "zor_degenerate", "a covariance matrix is (nearly) singular"),
  cause_row("collapse", "zor_degenerate",
            "EM stopped early: a component's variance or covariance collapsed to almost nothing relative to the spread of the data (its observations nearly coincide or lie close to a subspace; prior = TRUE regularises it)"),
  cause_row("breakdown", "zor_degenerate",
            "the fit broke down: the probabilities are not finite (a component may have emptied)"),
  cause_row("nonfinite_cost", "zor_degenerate",
            "the agglomeration met merge costs that are not finite"),
  cause_row("zero_volume", "zor_degenerate", "the data region has zero volume"),
  cause_row("infinite_volume", "zor_degenerate", "the data region's volume overflows"),
  cause_row("small_variance", "zor_degenerate", "a variance or volume is (nearly) zero"),
  cause_row("no_likelihood", "zor_degenerate", "the fit has no finite log-likelihood"),
  cause_row("convergence", "", "EM reached its iteration limit before converging"),
  cause_row("failure", "", "a decomposition failed or the routine rejected its input"),
  cause_row("svd_failure", "zor_failure", "the singular value decomposition failed"),
  cause_row("rejected_input", "zor_failure", "the routine rejected its input"),
  cause_row("no_start", "", "no starting partition"),
  cause_row("too_many_components", "", "more components than the data can support"),
  cause_row("too_few_observations", "", "fewer observations than the model needs"),
  cause_row("no_fit", "", "no model could be fitted"))
rownames(ZOR_CAUSES) <- ZOR_CAUSES$cause

is_cause <- function(cause) cause %in% ZOR_CAUSES$cause

# What a cause means for a fitted mixture, in words for people.
cause_reason <- function(cause) ZOR_CAUSES[cause, "reason"]

cause_classes <- function(cause) {
  if (!is_cause(cause)) stop(sprintf("internal error: unknown condition cause '%s'", cause))
  row <- ZOR_CAUSES[cause, ]
  c(row$class, if (nzchar(row$refines)) row$refines)
}

# The condition object: a message, no call (the messages name the function
# themselves), the cause's name and any further fields.
zor_condition <- function(message, classes, ...) {
  structure(c(list(message = message, call = NULL), list(...)),
            class = c(classes, "zor_condition", "condition"))
}

zor_warning_condition <- function(cause, message, ...) {
  zor_condition(message, c(cause_classes(cause), "zor_warning", "warning"), cause = cause, ...)
}

zor_warn <- function(cause, message, ...) {
  warning(zor_warning_condition(cause, message, ...))
}

zor_error_condition <- function(message, ...) {
  zor_condition(message, c("zor_error", "error"), ...)
}

# A status: "ok", or the text of a failure carrying its cause. Wrappers
# return the plain text in their results; report() turns the cause into the
# warning's class.
zor_status <- function(text, cause) {
  cause_classes(cause)
  structure(text, cause = cause)
}

status_cause <- function(status) {
  cause <- attr(status, "cause", exact = TRUE)
  if (is.null(cause)) "failure" else cause
}

# Signals the warning of a failed status as "<what>: <text>" and returns the
# plain status text.
report <- function(status, what) {
  text <- as.vector(status)
  if (!identical(text, "ok")) {
    zor_warn(status_cause(status), sprintf("%s: %s", what, text), status = text)
  }
  text
}

# An error of a class of its own (as well as zor_error) for a request that
# cannot be met, so that callers can tell it from a bad argument.
zor_stop <- function(class, message) {
  stop(zor_condition(message, c(class, "zor_error", "error")))
}

# The cause of a condition: its cause field, or for an error "error".
condition_cause <- function(condition) {
  cause <- condition$cause
  if (is.null(cause)) if (inherits(condition, "error")) "error" else "failure" else cause
}
