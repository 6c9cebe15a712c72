\name{prior_control}
\alias{prior_control}
\alias{print.zor_prior}
\title{A Conjugate Prior for Regularised Mixture Fits}
\description{
  Hyperparameters of a conjugate prior on the component means and
  covariances. With it \code{\link{mstep}}, \code{\link{em}} and
  \code{\link{zor}} estimate the posterior mode instead of the maximum of
  the likelihood, so that a component whose members do not vary in some
  variable (a sparse integer column that is zero in a whole group, say) has
  a positive variance there instead of collapsing.
}
\usage{
prior_control(shrink = 0.01, mean = NULL, dof = NULL, scale = NULL)
\method{print}{zor_prior}(x, ...)
}
\arguments{
  \item{shrink}{\eqn{\kappa > 0}: the prior mean of each component mean
    counts as \eqn{\kappa} observations.}
  \item{mean}{\eqn{m}, the prior mean of the component means; \code{NULL}
    for the column means of the data.}
  \item{dof}{\eqn{\nu > p - 1}, the degrees of freedom of the
    inverse-Wishart prior; \code{NULL} for \eqn{p + 2}.}
  \item{scale}{\eqn{\Lambda}, its symmetric positive definite scale
    matrix (p by p); \code{NULL} for \code{var(x) / G^(2/p)}.}
  \item{x}{a \code{"zor_prior"} object.}
  \item{\dots}{ignored.}
}
\details{
  Each component mean is normal given its covariance,
  \eqn{\mu_k | \Sigma_k \sim N(m, \Sigma_k / \kappa)}. The covariances
  of \code{"eee"}, \code{"vvv"}, \code{"eev"} and \code{"vev"} carry the
  inverse-Wishart density \eqn{IW_p(\nu, \Lambda) \propto
  |\Sigma|^{-(\nu+p+1)/2} \exp(-tr(\Sigma^{-1}\Lambda)/2)} restricted to
  the covariances the model allows. Each variance of the diagonal and
  spherical models carries the marginal of that prior for one diagonal
  entry, the inverse gamma \eqn{IW_1(\nu - p + 1, \Lambda_{jj})},
  restricted to the model's variances (all equal for \code{"ei"} and
  \code{"vi"}): a variance concerns one dimension, and the marginal weighs
  like one dimension's prior, not like p's. The prior counts once for the
  one covariance of \code{"ei"}, \code{"eee"} and \code{"eei"}, once per
  component for the others. There is no prior on the mixing proportions.

  With \eqn{n_k = \sum_i z_{ik}}, the weighted mean \eqn{\bar y_k} and
  scatter \eqn{W_k}, the posterior mode has
  \eqn{\mu_k = (n_k \bar y_k + \kappa m) / (n_k + \kappa)} and the
  covariances that maximise
  \eqn{-\sum_k [a_k \log|\Sigma_k| + tr(\Sigma_k^{-1} S_k)] / 2} among the
  model's, where \eqn{S_k = \Lambda + W_k + \kappa n_k / (\kappa + n_k)
  (\bar y_k - m)(\bar y_k - m)'} and \eqn{a_k = n_k + \nu + p + 2} for the
  full models, \eqn{n_k + \nu - p + 4} for the others (for a shared
  covariance \eqn{S = \Lambda + \sum_k (S_k - \Lambda)} and \eqn{a} one
  less, plus \eqn{G}, with \eqn{\sum_k n_k} for \eqn{n_k}): the likelihood's estimates with
  \eqn{S_k} in place of the scatter and \eqn{a_k} in place of the weight,
  for example \eqn{\Sigma_k = S_k / a_k} for \code{"vvv"}. \code{"vei"}
  and \code{"vev"} alternate between volumes and shape as their
  likelihood M-steps do.

  The defaults are weak and follow the data each fit sees: \eqn{\nu = p +
  2} is the smallest whole number of degrees of freedom for which the
  inverse-Wishart has a mean, and that mean is then \eqn{\Lambda} itself;
  \eqn{\Lambda = var(x) / G^{2/p}} is the spread of G components that
  share the volume of the data; \eqn{\kappa = 0.01} counts the prior mean
  of the means as a hundredth of an observation. A column constant over all
  the data has no variance of its own; its scale is the mean variance of
  the other columns. With these defaults the prior weighs like \eqn{2p +
  4} observations per component for the full models and like 6 per
  variance for the others, so it matters where components are small or flat
  in some variable and little elsewhere.
}
\value{
  An object of class \code{"zor_prior"}: a list with \code{shrink},
  \code{mean}, \code{dof} and \code{scale} (\code{NULL} entries take their
  defaults from the data of each fit). Fits made with it record the
  hyperparameters they used as \code{prior}.
}
\references{
  Fraley, C. and Raftery, A. E. (2007). Bayesian regularization for normal
  mixture estimation and model-based clustering. \emph{Journal of
  Classification} 24, 155--181.
}
\seealso{\code{\link{em}}, \code{\link{mstep}}, \code{\link{zor}}}
\examples{
x <- as.matrix(iris[, 1:4])
z <- partition_z(hc(x, "vvv"), 3)
fit <- em(x, z, "vvv", prior = prior_control())
fit$loglik; fit$log_posterior
## a sparse column that is zero in a whole group no longer collapses
y <- cbind(x, ifelse(iris$Species == "setosa", 0, rpois(150, 2)))
em(y, z, "vvi", prior = prior_control())$status
}
\keyword{cluster}
