\name{zor-conditions}
\alias{zor-conditions}
\alias{zor_condition}
\alias{zor_warning}
\alias{zor_error}
\alias{zor_degenerate}
\title{Conditions Signalled by zor}
\description{
  Every error and warning of the package is a classed condition. A failed
  status of a function (the \code{status} element of its result) comes
  with a warning whose class names the cause, so that a caller can handle
  one cause, for example with
  \code{withCallingHandlers(..., zor_underflow = function(w) ...)} or
  \code{tryCatch(..., zor_degenerate = function(w) ...)}, without matching
  message texts. The warning's \code{status} field holds the status text,
  its \code{cause} field the name of the cause.
}
\section{Classes}{
  All conditions inherit from \code{"zor_condition"}.
  \describe{
    \item{\code{zor_error}}{every error: an argument that fails its
      check (the message names the argument) or a request that cannot be
      met.}
    \item{\code{zor_warning}}{every warning; the classes below refine it.}
    \item{\code{zor_degenerate}}{the result exists but is not meaningful;
      refined by:
      \describe{
        \item{\code{zor_underflow}}{every component density underflows
          for some observation, so that its conditional probabilities are
          undefined.}
        \item{\code{zor_overflow}}{the data, the parameters or the
          densities exceed the range of doubles (for example data of size
          1e300, whose squares overflow).}
        \item{\code{zor_rounding_variance}}{a variance at the level of
          the rounding error of the data: the data are constant up to
          rounding.}
        \item{\code{zor_singular}}{a covariance matrix that is singular
          or too ill-conditioned to be inverted reliably.}
        \item{\code{zor_collapse}}{EM stopped early because a variance or
          covariance fell to the bound \code{eps}.}
        \item{\code{zor_breakdown}}{EM's conditional probabilities became
          non-finite (a component lost all its weight).}
        \item{\code{zor_nonfinite_cost}}{an agglomeration met merge costs
          that are not finite, so its merges are arbitrary.}
        \item{\code{zor_zero_volume}}{the data region has zero volume,
          up to rounding (the data lie in a subspace).}
        \item{\code{zor_infinite_volume}}{the data region's volume
          overflows.}
        \item{\code{zor_small_variance}}{a variance, or a volume, at or
          below its bound \code{eps}.}
        \item{\code{zor_no_likelihood}}{the log-likelihood is not a
          number, or a fit ends without a finite one.}
      }}
    \item{\code{zor_convergence}}{an iteration reached its limit before
      converging.}
    \item{\code{zor_failure}}{a routine failed (a decomposition did not
      converge) or rejected its input; refined by:
      \describe{
        \item{\code{zor_svd_failure}}{a singular value decomposition did
          not converge (the agglomerations and classification
          log-likelihoods of models \code{"efv"} and \code{"vfv"}).}
        \item{\code{zor_rejected_input}}{an agglomeration routine found
          its preconditions violated and reported no merges.}
      }}
    \item{\code{zor_no_start}}{\code{zor} has no starting partition
      for a number of components (the agglomeration failed, or a subset
      partition degenerates).}
    \item{\code{zor_too_many_components}}{more components than the data
      can support: more than distinct observations (recorded by
      \code{zor} for the fits it does not make), or a chosen fit with
      fewer than two observations per component (a warning).}
    \item{\code{zor_too_few_observations}}{fewer observations than a
      model with full covariance matrices needs (recorded by
      \code{zor}).}
    \item{\code{zor_no_fit}}{no model could be fitted: the warning of
      \code{zor}, and the error of \code{predict}, \code{logLik}
      and \code{fitted} on such a result (also a \code{zor_error}).}
    \item{\code{zor_not_dendrogram}}{(an error, also a
      \code{zor_error}) an agglomeration that \code{as.hclust} cannot turn
      into a dendrogram; the message says why.}
  }
}
\examples{
x <- as.matrix(faithful)
withCallingHandlers(
  onecomponent(x[rep(1, 5), ], "ei")$status,
  zor_rounding_variance = function(w) {
    message("constant data: ", conditionMessage(w))
    invokeRestart("muffleWarning")
  })
}
\keyword{error}
