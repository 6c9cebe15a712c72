\name{classlik}
\alias{classlik}
\alias{print.zorClassLik}
\title{Classification Log-Likelihood along a Merge Sequence}
\description{
  The classification log-likelihood (without additive constants) of the
  initial partition and of the partition after each merge of a merge
  sequence, under one covariance model.
}
\usage{
classlik(x, merge, model, partition = NULL, alpha = NULL, shape = NULL)
\method{print}{zorClassLik}(x, ...)
}
\arguments{
  \item{x}{numeric matrix or data frame with at least two rows.}
  \item{merge}{the result of \code{\link{hc}}, or a two-column matrix of
    group numbers, one merge per row; the merged group keeps the number in
    the first column, and the other number is not used again.}
  \item{model}{\code{"ei"}, \code{"vi"}, \code{"eee"}, \code{"vvv"},
    \code{"efv"} or \code{"vfv"}.}
  \item{partition}{initial group labels (as in \code{\link{hc}}); taken
    from \code{merge} when that is the result of \code{hc} and
    \code{partition} is \code{NULL}.}
  \item{alpha}{positive constant for \code{"vi"}, \code{"vvv"} and
    \code{"vfv"}: \code{log(alpha)} per observation stands in for the
    contribution of a group whose scatter is degenerate (default 1).}
  \item{shape}{p positive shape values for \code{"efv"} and \code{"vfv"}
    (default all 1).}
  \item{\dots}{ignored (\code{print}, whose \code{x} is the result).}
}
\value{
  An object of class \code{"zorClassLik"} (printed with its last six
  stages), a list with \code{model}, \code{loglik} (the initial partition first;
  \code{NA} where the pooled scatter is singular and the likelihood
  unbounded), \code{size} (the size of the group formed at each merge) and
  \code{status}, which is not \code{"ok"} when the squared data overflow
  or a log-likelihood is not finite.
}
\examples{
x <- as.matrix(iris[1:40, 1:4])
tree <- hc(x, "vvv")
ll <- classlik(x, tree, "vvv")
tail(ll$loglik)
}
\keyword{cluster}
