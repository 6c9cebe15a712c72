\name{hc}
\alias{hc}
\alias{print.zorHC}
\alias{as.hclust.zorHC}
\title{Model-Based Hierarchical Agglomeration}
\description{
  Starting from a partition of the observations (by default every
  observation alone), merges at each stage the two groups whose merge is
  cheapest under a Gaussian classification criterion for a covariance model.
}
\usage{
hc(x, model, partition = NULL, stages = NULL, alpha = NULL, beta = NULL,
   shape = NULL)
\method{print}{zorHC}(x, ...)
\method{as.hclust}{zorHC}(x, ...)
}
\arguments{
  \item{x}{numeric matrix or data frame with at least two rows; for
    \code{print}, the result.}
  \item{model}{\code{"ei"} (Ward's criterion), \code{"vi"}, \code{"eee"},
    \code{"vvv"}, \code{"efv"} or \code{"vfv"}.}
  \item{partition}{initial group labels, one per observation (any labels;
    the groups are numbered 1, 2, ... in order of first appearance), at
    least two groups; \code{NULL} for singletons.}
  \item{stages}{number of merges to report, between 1 and the number of
    groups minus one (the default).}
  \item{alpha}{positive constant of the criteria of \code{"vi"},
    \code{"vvv"} and \code{"vfv"} (default 1; values below the machine
    epsilon are raised to it).}
  \item{beta}{positive weight of the trace term of \code{"vvv"} (default
    1).}
  \item{shape}{p positive shape values of \code{"efv"} and \code{"vfv"}
    (default all 1), in decreasing order of the singular values they
    divide.}
  \item{\dots}{ignored.}
}
\value{
  An object of class \code{"zorHC"}: a list with \code{model}, \code{n},
  \code{groups} (the initial group labels in the order numbered),
  \code{partition} (the initial group of each observation, 1, 2, ...),
  \code{merge} (one row per stage: the two group numbers merged, smaller
  first; the merged group keeps the smaller number), \code{cost} (the cost
  of each merge; for \code{"eee"} instead \code{logdet} and \code{trace} of
  the pooled scatter divided by n, first for the initial partition and then
  after each stage, \code{NA} while it is singular), \code{labels} (the row
  names of \code{x}) and \code{status}.
  The status is not \code{"ok"}, and the merges are \code{NA}, when the
  routine rejects its input, when the squared data overflow and when
  merge costs are not finite (the merges would be arbitrary);
  \code{\link{partition_z}} refuses such a tree.

  \code{as.hclust} gives an \code{\link[stats]{hclust}} tree, so that
  \code{\link[stats]{cutree}} and \code{plot(as.dendrogram(...))} work, for
  trees that form a valid dendrogram: a complete agglomeration (all merges)
  from single observations whose merge costs are non-negative and never
  decrease. The heights are the merge costs; for \code{"ei"} (Ward's
  criterion) the cost of a merge is the increase of the within-group sum of
  squares, half the square of the height \code{stats::hclust(dist(x),
  "ward.D2")} gives. Ward's costs never decrease in exact arithmetic, so a
  decrease of at most a relative \eqn{10^{-7}} of the largest cost is rounding
  and is shown as a tie (each height is the largest cost up to its merge).
  Other trees are refused with an error of class \code{"zor_not_dendrogram"}
  saying why: a failed agglomeration, one that starts from groups or stops
  early, the \code{"eee"} tree (which reports the pooled scatter instead of
  costs), negative costs (the criteria of \code{"vi"}, \code{"vvv"} and
  \code{"vfv"} start below zero) or costs that decrease.
}
\seealso{\code{\link{partition_z}}, \code{\link{classlik}}}
\examples{
tree <- hc(iris[1:30, 1:4], "ei")
tree$merge[1:3, ]
h <- as.hclust(tree)
stats::cutree(h, 3)
plot(stats::as.dendrogram(h))
}
\keyword{cluster}
