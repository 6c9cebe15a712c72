# The conditions zor signals. Every warning and error the package raises is a
# classed condition, so that callers can handle one cause without matching
# message texts:
#
#   zor_condition
#     zor_error                 every error (fail(): bad arguments, impossible requests)
#     zor_warning               every warning
#       zor_degenerate          the result exists but is not meaningful
#         zor_underflow         every component density underflows for some observation
#         zor_overflow          the data or parameters exceed the range of doubles
#         zor_rounding_variance a variance at the level of rounding error of the data
#         zor_singular          a singular or too ill-conditioned covariance matrix
#         zor_collapse          EM stopped early: a variance or covariance fell to the bound 'eps'
#         zor_breakdown         EM's probabilities became non-finite (a component emptied)
#         zor_nonfinite_cost    an agglomeration met non-finite merge costs
#         zor_zero_volume       the data region has zero volume (up to rounding)
#         zor_infinite_volume   the data region has infinite volume
#         zor_small_variance    a variance or volume at or below its bound 'eps'
#         zor_no_likelihood     the log-likelihood is not a number
#       zor_convergence         an iteration stopped at its limit before converging
#       zor_failure             a routine failed or rejected its input
#       zor_no_start            no starting partition (the agglomeration failed)
#       zor_too_many_components more components than the data can support
#       zor_too_few_observations fewer observations than a model needs
#       zor_no_fit              no model could be fitted (also an error class)
#   zor_not_dendrogram          (error) a tree that cannot become an hclust tree
#
# ZOR_CAUSES is that list: a cause's name maps to its classes, most specific
# first, without the two common ones (zor_warning, zor_condition) that
# zor_warning_condition() adds. A new cause is one more entry here and one
# more line in man/zor-conditions.Rd.
ZOR_CAUSES <- list(
  underflow = c("zor_underflow", "zor_degenerate"),
  overflow = c("zor_overflow", "zor_degenerate"),
  rounding_variance = c("zor_rounding_variance", "zor_degenerate"),
  singular = c("zor_singular", "zor_degenerate"),
  collapse = c("zor_collapse", "zor_degenerate"),
  breakdown = c("zor_breakdown", "zor_degenerate"),
  nonfinite_cost = c("zor_nonfinite_cost", "zor_degenerate"),
  zero_volume = c("zor_zero_volume", "zor_degenerate"),
  infinite_volume = c("zor_infinite_volume", "zor_degenerate"),
  small_variance = c("zor_small_variance", "zor_degenerate"),
  no_likelihood = c("zor_no_likelihood", "zor_degenerate"),
  convergence = "zor_convergence",
  failure = "zor_failure",
  no_start = "zor_no_start",
  too_many_components = "zor_too_many_components",
  too_few_observations = "zor_too_few_observations",
  no_fit = "zor_no_fit"
)

cause_classes <- function(cause) {
  classes <- ZOR_CAUSES[[cause]]
  if (is.null(classes)) stop(sprintf("internal error: unknown condition cause '%s'", cause))
  classes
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

# What each cause means for a fitted mixture, in words for people: the
# reasons zor() records for the fits that failed.
CAUSE_REASONS <- c(
  underflow = "every component density underflows for some observation",
  overflow = "the data or the parameters exceed the range of doubles",
  rounding_variance = "a variance is at the level of rounding error of the data",
  singular = "a covariance matrix is (nearly) singular",
  collapse = "EM stopped early: a component's variance or covariance collapsed to almost nothing relative to the spread of the data (its observations nearly coincide or lie close to a subspace; prior = TRUE regularises it)",
  breakdown = "the fit broke down: the probabilities are not finite (a component may have emptied)",
  nonfinite_cost = "the agglomeration met merge costs that are not finite",
  zero_volume = "the data region has zero volume",
  infinite_volume = "the data region's volume overflows",
  small_variance = "a variance or volume is (nearly) zero",
  no_likelihood = "the fit has no finite log-likelihood",
  convergence = "EM reached its iteration limit before converging",
  failure = "a decomposition failed or the routine rejected its input",
  no_start = "no starting partition",
  too_many_components = "more components than the data can support",
  too_few_observations = "fewer observations than the model needs",
  no_fit = "no model could be fitted")

# The cause of a condition: its cause field, or for an error "error".
condition_cause <- function(condition) {
  cause <- condition$cause
  if (is.null(cause)) if (inherits(condition, "error")) "error" else "failure" else cause
}
