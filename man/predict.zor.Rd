\name{predict.zor}
\alias{predict.zor}
\alias{predict.zorEM}
\alias{print.zorPrediction}
\alias{logLik.zor}
\alias{logLik.zorEM}
\alias{nobs.zor}
\alias{nobs.zorEM}
\alias{fitted.zor}
\alias{fitted.zorEM}
\title{Predictions, Log-Likelihood and Classification of Mixture Fits}
\description{
  Methods of the \pkg{stats} generics for the results of
  \code{\link{zor}} (the chosen fit) and \code{\link{em}}:
  conditional probabilities, classification and log-density of new
  observations; the log-likelihood with its number of free parameters, so
  that \code{\link[stats]{BIC}} and \code{\link[stats]{AIC}} work; the number
  of observations; and the classification of the data.
}
\usage{
\method{predict}{zor}(object, newdata, threads = NULL, ...)
\method{predict}{zorEM}(object, newdata, threads = NULL, ...)
\method{print}{zorPrediction}(x, ...)
\method{logLik}{zor}(object, ...)
\method{logLik}{zorEM}(object, ...)
\method{nobs}{zor}(object, ...)
\method{nobs}{zorEM}(object, ...)
\method{fitted}{zor}(object, ...)
\method{fitted}{zorEM}(object, ...)
}
\arguments{
  \item{object}{a \code{"zor"} result of \code{zor} or a
    \code{"zorEM"} result of \code{em}.}
  \item{newdata}{a numeric matrix or data frame with the fit's variables.
    When both the fit and \code{newdata} name their variables, columns are
    matched by name (in any order; further columns are ignored), otherwise
    by position. By default the data of a \code{zor} result; an
    \code{em} result does not keep its data, so \code{newdata} is needed.}
  \item{x}{a \code{"zorPrediction"}.}
  \item{threads}{checked as in \code{\link{em}} (one whole number, at
    least 1) and accepted for a uniform interface; \code{predict} computes
    its log-densities in R and calls no threaded routine.}
  \item{\dots}{ignored.}
}
\details{
  \code{predict} runs \code{\link{estep}} with the fitted parameters (means,
  covariance parameters, proportions, equal proportions when the fit has
  them, and the noise density of the fit), so its conditional
  probabilities are those of \code{estep}; the noise component keeps its
  fitted density. For a \code{zor} fit the E-step runs, as the fits
  did, on the new data divided by the fit's data scale with the parameters
  in those units, so that the E-step's absolute bounds do not depend on
  the units; the log-densities and the log-likelihood are shifted back to
  the units of the data. The log-density of each row is that of the fitted
  mixture, \eqn{\log \sum_k \pi_k \phi(x; \mu_k, \Sigma_k)} (plus
  \eqn{\pi_0 V^{-1}} with noise), computed in R from the same parameters;
  its sum is the E-step's log-likelihood up to rounding. On the data of a
  \code{zor} fit the probabilities differ slightly from its \code{z},
  which are those of EM's last E-step, before the final M-step that gave
  the parameters.

  \code{logLik} has the attributes \code{df}, the number of free parameters
  counted as in \code{\link{zor}} (with equal proportions none of them
  is free, with noise too), and \code{nobs}. \code{stats::BIC(fit)} is
  therefore \eqn{-2 \log L + k \log n}, the \emph{negative} of the entry of
  the BIC table of \code{zor}, which is \eqn{2 \log L - k \log n}
  (larger is better there, smaller is better for \code{stats::BIC}).

  A \code{zor} result without any fit gives an error of class
  \code{"zor_no_fit"}.
}
\value{
  \code{predict}: an object of class \code{"zorPrediction"}, a list with
  \code{z} (conditional probabilities, one row per row of \code{newdata},
  one column per component and a last \code{"noise"} column with noise),
  \code{classification} (the most probable component, 0 for noise),
  \code{logdens} (the log-density of each row), \code{loglik} (their sum as
  the E-step computes it), \code{status} and the model. \code{logLik}: an
  object of class \code{"logLik"}. \code{nobs}: the number of observations.
  \code{fitted}: the classification of the data (0 for noise).
}
\seealso{\code{\link{zor}}, \code{\link{em}}, \code{\link{estep}}}
\examples{
fit <- zor(faithful, G = 1:4, verbose = FALSE)
new <- data.frame(waiting = c(50, 80), eruptions = c(2, 4.5))
predict(fit, new)$z
predict(fit, new)$logdens
logLik(fit)
stats::BIC(fit)          # -2 log L + k log n
fit$bic["3", "eee"]      # the table: 2 log L - k log n
table(fitted(fit))
}
\keyword{cluster}
