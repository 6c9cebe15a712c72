\name{mstep}
\alias{mstep}
\alias{print.zorMStep}
\title{M-step: Mixture Parameters from Conditional Probabilities}
\description{
  Estimates the means, proportions and covariance parameters of a Gaussian
  mixture from conditional probabilities (or weights), and the log-likelihood
  of the data under the new parameters.
}
\usage{
mstep(x, z, model, vinv = NULL, equal_pro = FALSE, eps = NULL, tol = NULL,
      maxi = NULL, prior = NULL, threads = NULL)
\method{print}{zorMStep}(x, ...)
}
\arguments{
  \item{x}{numeric matrix or data frame, one observation per row.}
  \item{z}{non-negative n by G matrix of conditional probabilities (n by
    G + 1 with noise, the last column for the noise component); every
    Gaussian column needs a positive total. Rows whose totals differ from
    1 by more than the square root of the machine epsilon are divided by
    their totals, which is what \code{\link{em}} in effect does with
    them; a row of zeros is an error.}
  \item{model}{\code{"ei"}, \code{"vi"}, \code{"eee"}, \code{"vvv"},
    \code{"eev"}, \code{"vev"}, or one of the diagonal (axis-aligned) models \code{"eei"} (one diagonal
    covariance), \code{"vei"} (equal shape, varying volume), \code{"evi"}
    (equal volume, varying shape), \code{"vvi"} (any diagonal per component). The diagonal
    models return \code{sigmasq}, a p by G matrix of variances; \code{"vei"}
    also \code{scale} (the volumes), \code{shape} and \code{inner}, and is,
    with \code{"vev"}, the model that \code{tol} and \code{maxi} control; its
    \code{eps} is read as for \code{"vi"}. The models \code{"eve"},
    \code{"vee"}, \code{"vve"} and \code{"evv"} (an orientation for every
    component, or a shape per component) return \code{sigma} (p by p by G)
    with its parts \code{scale} (the volumes), \code{shape} (p by G) and
    \code{orientation} (p by p by G); all but \code{"evv"}, whose M-step is
    a closed form, iterate inside the M-step (\code{tol}, \code{maxi},
    \code{inner}); their \code{eps} is two bounds, on the smallest volume
    and on the smallest shape ratio (smallest over largest shape value of a
    component), at or below which the fit fails.}
  \item{vinv}{density of a uniform noise component, or \code{NULL}.}
  \item{equal_pro}{if \code{TRUE}, proportions are not estimated but equal.}
  \item{eps}{degeneracy control. For \code{"ei"} and \code{"vi"}: a
    non-negative value is a variance floor at or below which the fit fails;
    a negative value never fails and uses its absolute value as a floor in
    the log-likelihood (\code{sigmasq} is returned unfloored). \code{"ei"}
    with noise reads only \code{abs(eps)}: with estimated proportions the
    fit fails at or below it, with equal ones it never fails and
    \code{sigmasq} is raised to it. For \code{"eee"} and \code{"vvv"}: a non-negative
    value bounds the squared conditioning ratio of the covariance factor; a
    negative value asks for the factor's diagonal to be shifted to a ratio
    of \code{sqrt(-eps)} instead of failing; \code{loglik} is then that of
    the shifted factor, and so is \code{sigma} with noise, while without
    noise \code{sigma} is the unshifted estimate. For \code{"eev"} and
    \code{"vev"}: two non-negative bounds, on the volume and on the
    conditioning of the shape.}
  \item{tol, maxi}{tolerance and largest number of passes of the inner
    iteration of model \code{"vev"} (defaults \code{sqrt(.Machine$double.eps)}
    and 100).}
  \item{prior}{\code{NULL} (the default) or \code{FALSE} for the
    maximum-likelihood estimates; \code{TRUE} or a
    \code{\link{prior_control}} object for the posterior mode under that
    conjugate prior (which ignores \code{eps}). Its result also has
    \code{log_posterior} and \code{prior} (the hyperparameters used);
    \code{loglik} is computed in log space at the new parameters.}
  \item{threads}{threads for the compiled routines inside this call: one
    whole number, at least 1 (at most 64 are used). The default is the
    option \code{zor.threads}, else \code{parallelly::availableCores()}
    (1 inside a \pkg{future} worker). Results are identical for every
    number of threads; see \code{\link{zor-package}}.}
  \item{\dots}{ignored (\code{print}, whose \code{x} is the result).}
}
\value{
  An object of class \code{"zorMStep"} (printed as a short summary), a
  list with \code{model}, \code{G}, \code{noise}, \code{vinv},
  \code{loglik} (\code{NA} on failure), \code{status} (\code{"ok"} or the
  reason of a failure, also given as a classed warning, see
  \link{zor-conditions}; besides the bounds \code{eps}, means or
  variances that are not finite, a variance at the level of rounding error
  of the data and a covariance matrix singular up to rounding are
  failures), \code{mu} (p by G),
  \code{pro}, and by model \code{sigmasq}, \code{sigma} (p by p for
  \code{"eee"}, p by p by G otherwise), \code{rcond} (the squared
  conditioning ratio of the covariance factor), \code{scale} (the
  volume(s)) and \code{shape} (the shape values, product 1), \code{inner}
  (the inner iterations of \code{"vev"}: the number of passes and the
  last relative change, \code{NA} when no pass was made).
}
\seealso{\code{\link{estep}}, \code{\link{em}}}
\examples{
x <- as.matrix(iris[, 1:4])
z <- diag(3)[as.integer(iris$Species), ]
fit <- mstep(x, z, "eee")
fit$sigma
fit$loglik
}
\keyword{cluster}
