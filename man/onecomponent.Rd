\name{onecomponent}
\alias{onecomponent}
\alias{print.zorOneComponent}
\title{Single Gaussian Fitted to All the Data}
\description{
  Maximum-likelihood mean and covariance of one Gaussian component fitted to
  all observations, and the maximised log-likelihood.
}
\usage{
onecomponent(x, model)
\method{print}{zorOneComponent}(x, ...)
}
\arguments{
  \item{x}{numeric matrix or data frame, one observation per row; the
    ellipsoidal models need at least as many observations as variables.}
  \item{model}{\code{"ei"} or \code{"vi"} (spherical: one variance),
    \code{"eee"} or \code{"vvv"} (unrestricted covariance), \code{"eev"} or
    \code{"vev"} (covariance as volume, shape and orientation), or a
    diagonal model \code{"eei"}, \code{"vei"}, \code{"evi"}, \code{"vvi"}
    (one variance per variable, \code{sigmasq} a p by 1 matrix).}
  \item{\dots}{ignored (\code{print}, whose \code{x} is the result).}
}
\value{
  An object of class \code{"zorOneComponent"} (printed as a short
  summary), a list with \code{model}, \code{mu}, \code{sigmasq} (spherical) or
  \code{sigma}, \code{rcond} (the conditioning ratio of the fit) and for
  \code{"eev"}/\code{"vev"} \code{shape} (the shape values), \code{loglik}
  and \code{status}. The log-likelihood is \code{NA} and the status
  names the cause (with a classed warning, \link{zor-conditions}) for a
  singular fit, for results that are not finite (the squared data
  overflow), for a variance at the level of rounding error of the data
  and for a covariance matrix singular up to rounding.
}
\examples{
onecomponent(faithful, "vvv")$sigma
}
\keyword{cluster}
