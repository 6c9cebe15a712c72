\name{simulate.zor}
\alias{simulate.zor}
\title{Simulate Data from a Fitted Mixture}
\description{
  Draws observations from the mixture chosen by \code{\link{zor}}: each
  row's component with the fitted mixing proportions, then the row from
  that component's normal distribution (or, for the noise component,
  uniformly on the data region).
}
\usage{
\method{simulate}{zor}(object, nsim = 1, seed = NULL, n = object$n, ...)
}
\arguments{
  \item{object}{a \code{"zor"} result with a fitted model.}
  \item{nsim}{the number of data sets to draw (a whole number, at least
    1).}
  \item{seed}{\code{NULL} to go on with the current random number stream,
    or a seed for \code{\link{set.seed}}, used for this call only: the
    stream of the session is restored afterwards, as for the other
    \code{\link[stats]{simulate}} methods.}
  \item{n}{the number of observations in each data set; by default that
    of the data the model was fitted to.}
  \item{\dots}{ignored.}
}
\details{
  Component \eqn{k} draws \eqn{\mu_k + R_k^T e}{mu_k + R_k' e} with
  \eqn{e} standard normal and \eqn{R_k^T R_k = \Sigma_k}{R_k' R_k =
  Sigma_k} the Cholesky factorisation of its fitted covariance. The noise
  component is uniform on the box that its density refers to: along the
  principal axes of the fitted data (those of \code{\link{volume}}), from
  the smallest to the largest projection of the data on each. When the
  noise density was given as a number rather than by \code{noise = TRUE},
  that box is scaled about its centre to the volume one over the density,
  so that the simulated noise has the fitted density.

  A refit of simulated data (\code{zor(sim[seq_len(p)], ...)}, with the
  same model, number of components and, for noise, the fit's density
  \code{fit$vinv}) recovers the parameters up to sampling error; the
  package's tests check this.
}
\value{
  A data frame of \code{n * nsim} rows: the variables (named as in the
  fitted data), \code{component} (the component each row was drawn from,
  0 for noise) and \code{sim} (the number of the data set, 1 to
  \code{nsim}); where a variable is itself called \code{component} or
  \code{sim}, these two columns are called \code{.component} and
  \code{.sim}. The attribute \code{"seed"} holds, as for
  \code{\link[stats]{simulate}}, the seed with the kind of generator
  when \code{seed} was given, else the state \code{.Random.seed} had
  before the draws.
}
\seealso{\code{\link{zor}}, \code{\link[stats]{simulate}}}
\examples{
fit <- zor(faithful, G = 2, models = "vvv", verbose = FALSE)
sim <- simulate(fit, n = 1000, seed = 1)
table(sim$component) / 1000     # near fit$parameters$pro
refit <- zor(sim[1:2], G = 2, models = "vvv", verbose = FALSE)
refit$parameters$mu             # near fit$parameters$mu
## three data sets of the fitted size
sims <- simulate(fit, nsim = 3, seed = 2)
sapply(split(sims$eruptions, sims$sim), mean)
}
\keyword{datagen}
