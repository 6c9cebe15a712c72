\name{volume}
\alias{volume}
\alias{print.zorVolume}
\title{Volume of the Data Region}
\description{
  The ranges of the data along the principal axes of its scatter matrix,
  their product (the volume of the smallest box aligned with those axes that
  contains the data) and its reciprocal, the density of a uniform noise
  component over that box.
}
\usage{
volume(x)
\method{print}{zorVolume}(x, ...)
}
\arguments{
  \item{x}{numeric matrix or data frame, one observation per row.}
  \item{\dots}{ignored (\code{print}, whose \code{x} is the result).}
}
\value{
  An object of class \code{"zorVolume"} (printed as a short summary), a
  list with \code{ranges} (one per axis, in increasing order of the
  eigenvalues), \code{axes} (the eigenvectors, one per column),
  \code{volume}, \code{vinv} and \code{status}. The status is not
  \code{"ok"}, and \code{vinv} is \code{NA}, when the ranges are not
  finite (the squared data overflow), when a range is at the level of
  rounding error of the data (the data lie in a subspace, as any n <= p
  observations do) and when the volume overflows or underflows; each
  cause has its warning class (\link{zor-conditions}).
}
\examples{
volume(faithful)$vinv
}
\keyword{cluster}
