\name{em}
\alias{em}
\alias{print.zorEM}
\title{EM Fit of a Gaussian Mixture}
\description{
  Fits a Gaussian mixture, optionally with a uniform noise component, by the
  EM algorithm from starting conditional probabilities.
}
\usage{
em(x, z, model, vinv = NULL, equal_pro = FALSE, eps = NULL, tol = NULL,
   maxi = NULL, log_space = FALSE, prior = NULL, threads = NULL)
\method{print}{zorEM}(x, ...)
}
\arguments{
  \item{x}{numeric matrix or data frame, one observation per row; for
    \code{print}, the fit.}
  \item{z}{starting conditional probabilities, n by G (n by G + 1 with
    noise), for example \code{partition_z(hc(x, "vvv"), 3)}.}
  \item{model}{\code{"ei"}, \code{"vi"}, \code{"eee"}, \code{"vvv"},
    \code{"eev"}, \code{"vev"}, or one of the diagonal (axis-aligned) models \code{"eei"} (one diagonal
    covariance), \code{"vei"} (equal shape, varying volume), \code{"evi"}
    (equal volume, varying shape), \code{"vvi"} (any diagonal per component). \code{"vei"} takes a
    second \code{tol} and \code{maxi} for its inner iteration, as \code{"vev"},
    \code{"eve"}, \code{"vee"} and \code{"vve"} do; \code{"evv"} has none
    (see \code{\link{mstep}}). The inner iterations of these three start
    from the previous M-step's orientation (and shape, \code{"vee"}).}
  \item{vinv}{density of a uniform noise component, or \code{NULL}.}
  \item{equal_pro}{if \code{TRUE}, proportions are equal.}
  \item{eps}{degeneracy control, read as in \code{\link{mstep}} with
    these differences at zero and below: with a positive value (the
    default, the machine epsilon) the iteration stops when the model
    degenerates. A zero bound stops at an exactly singular fit only for
    \code{"eee"}, \code{"eev"}, \code{"vev"} and the noise fits of
    \code{"ei"} and \code{"vvv"}; for \code{"eev"} and \code{"vev"} a
    negative bound acts as zero. For the other models a negative value
    never stops: \code{"ei"} without noise then uses no
    floor at all, \code{"ei"} with noise and \code{"vi"} floor the
    variances at \code{-eps} (the fitted \code{sigmasq} of \code{"ei"}
    with noise holds the floored value), \code{"eee"} and \code{"vvv"}
    regularise the covariance factor as \code{mstep} does.}
  \item{tol}{relative change of the log-likelihood at which the iteration
    stops (default \code{1e-5}); for \code{"vev"} two values, the second for
    the inner iteration of its M-step.}
  \item{maxi}{largest number of iterations (default 1000); for \code{"vev"}
    two values, the second for the inner iteration (default 100).}
  \item{log_space}{if \code{TRUE}, every E-step of the iteration works in
    log space as \code{\link{estep}} does with \code{log_space = TRUE}:
    an observation far from every component (or densities beyond the range
    of doubles) no longer makes the probabilities undefined, and the
    log-likelihood of the fitted parameters is that of the log-space
    E-step. Modes, stops and results are otherwise those of the default.}
  \item{prior}{\code{NULL} (the default) or \code{FALSE} for the
    maximum-likelihood fit; \code{TRUE} or a \code{\link{prior_control}}
    object for the posterior mode under that conjugate prior. Its EM uses
    E-steps in log space (no finite row underflows), stops on the relative
    change of the log posterior, ignores \code{eps} and returns also
    \code{log_posterior} (the log-likelihood plus the log prior density,
    up to a constant of the hyperparameters) and \code{prior} (the
    hyperparameters used); its \code{loglik}, \code{z} and
    \code{parameters} are those of its last iteration.}
  \item{threads}{threads for the compiled routines inside this call: one
    whole number, at least 1 (at most 64 are used). The default is the
    option \code{zor.threads}, else \code{parallelly::availableCores()}
    (1 inside a \pkg{future} worker). Results are identical for every
    number of threads; see \code{\link{zor-package}}.}
  \item{\dots}{ignored.}
}
\value{
  An object of class \code{"zorEM"}: a list with \code{model}, \code{G},
  \code{noise}, \code{vinv}, \code{equal_pro}, \code{z} (the final
  conditional probabilities), \code{iterations}, \code{change} (the last
  relative change of the log-likelihood; \code{NA} after a stop in the
  first iteration), \code{converged}, \code{status} (which names the
  failure when the M-step on the final probabilities fails),
  \code{eps} (the degeneracy measure the routine returns), \code{loglik} and
  \code{parameters}: the fitted parameters and their log-likelihood are those
  of one M-step of the same model on the final \code{z} (see
  \code{\link{mstep}}), with \code{eps} read as the iteration read it; and
  \code{log_space}. A degenerate fit or one that reached \code{maxi}
  gives a warning.
}
\seealso{\code{\link{mstep}}, \code{\link{hc}}, \code{\link{partition_z}}}
\examples{
x <- as.matrix(faithful)
start <- partition_z(hc(x, "ei"), 2)
fit <- em(x, start, "vvv")
fit
fit$parameters$sigma
## with a uniform noise component over the data region
em(x, cbind(start * 0.9, 0.1), "vvv", vinv = volume(x)$vinv)
}
\keyword{cluster}
