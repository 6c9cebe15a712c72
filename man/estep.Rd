\name{estep}
\alias{estep}
\alias{print.zorEStep}
\title{E-step: Conditional Probabilities from Mixture Parameters}
\description{
  Computes for every observation its conditional probability of belonging to
  each mixture component, and the log-likelihood of the data, under given
  parameters.
}
\usage{
estep(x, model, mu, sigmasq = NULL, sigma = NULL, pro = NULL, vinv = NULL,
      equal_pro = FALSE, eps = NULL, log_space = FALSE, threads = NULL)
\method{print}{zorEStep}(x, ...)
}
\arguments{
  \item{x}{numeric matrix or data frame, one observation per row, without
    missing values.}
  \item{model}{covariance model: \code{"ei"}, \code{"vi"}, \code{"eee"},
    \code{"vvv"}, \code{"eev"}, \code{"vev"}, or one of the diagonal (axis-aligned) models \code{"eei"} (one diagonal
    covariance), \code{"vei"} (equal shape, varying volume), \code{"evi"}
    (equal volume, varying shape), \code{"vvi"} (any diagonal per component),
    or \code{"eve"}, \code{"vee"}, \code{"vve"}, \code{"evv"} (see
    \code{\link{mstep}}), whose E-step takes \code{sigma} apart into
    volumes, shapes and orientations (one for every component but for
    \code{"evv"}) and fails when a variance along the axes is at or below
    \code{eps[1]}.}
  \item{mu}{p by G matrix of component means, one column per component.}
  \item{sigmasq}{spherical variances: one for \code{"ei"}, G for
    \code{"vi"}; for the diagonal models p variances shared by every
    component or a p by G matrix of them (column k the diagonal of
    component k), as \code{\link{mstep}} returns them.}
  \item{sigma}{covariance matrices: p by p for \code{"eee"}, a p by p by G
    array for \code{"vvv"}, \code{"eev"}, \code{"vev"}, \code{"eve"},
    \code{"vee"}, \code{"vve"} and \code{"evv"}.}
  \item{pro}{mixing proportions, G of them (G + 1 with noise, the last for
    the noise component), summing to 1. Not used when \code{equal_pro} is
    \code{TRUE}.}
  \item{vinv}{density of a uniform noise component (for example
    \code{volume(x)$vinv}), or \code{NULL} for none.}
  \item{equal_pro}{if \code{TRUE} all components, the noise one included,
    have equal proportions.}
  \item{eps}{non-negative degeneracy bound: the variance floor for
    \code{"ei"} and \code{"vi"}; a bound on the squared conditioning ratio
    of the Cholesky factor for \code{"eee"} and \code{"vvv"}; two bounds
    (volume, squared conditioning ratio) for \code{"eev"} and \code{"vev"}.
    The default is the machine epsilon.}
  \item{log_space}{if \code{TRUE}, each observation's terms are computed
    as log-densities and shifted by the largest before they are
    exponentiated and summed (log-sum-exp), so that an observation far
    from every component, or components so concentrated that their
    densities exceed the range of doubles, still give probabilities and a
    finite log-likelihood. The default, \code{FALSE}, sums the densities
    themselves; both agree to rounding where these neither underflow nor
    overflow.}
  \item{threads}{threads for the compiled routines inside this call: one
    whole number, at least 1 (at most 64 are used). The default is the
    option \code{zor.threads}, else \code{parallelly::availableCores()}
    (1 inside a \pkg{future} worker). Results are identical for every
    number of threads; see \code{\link{zor-package}}.}
  \item{\dots}{ignored (\code{print}, whose \code{x} is the result).}
}
\value{
  An object of class \code{"zorEStep"} (printed as a short summary), a
  list with components \code{z} (n by G, or G + 1 with noise),
  \code{loglik}, \code{status} (\code{"ok"}, or the reason of a failure,
  which is also given as a classed warning, \link{zor-conditions};
  \code{loglik} and \code{z} are then \code{NA}, also when the
  densities leave the range of doubles and the probabilities are not
  finite), \code{model} and \code{log_space}.
}
\seealso{\code{\link{mstep}}, \code{\link{em}}}
\examples{
x <- as.matrix(faithful)
out <- estep(x, "ei", mu = cbind(c(2, 55), c(4.3, 80)), sigmasq = 40,
             pro = c(0.35, 0.65))
out$loglik
head(out$z)
}
\keyword{cluster}
