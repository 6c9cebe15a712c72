\name{partition_z}
\alias{partition_z}
\title{Indicator Matrix of a Partition Read off an Agglomeration}
\description{
  The partition into \code{G} groups that a merge sequence reaches, as an n
  by G indicator matrix: a starting \code{z} for \code{\link{em}}.
}
\usage{
partition_z(tree, G)
}
\arguments{
  \item{tree}{the result of \code{\link{hc}}, with status \code{"ok"}: a
    failed agglomeration, or a tree whose partition or merges are
    inconsistent (for example after editing), is an error.}
  \item{G}{number of groups, between the number left after the last
    reported merge and the number of initial groups.}
}
\value{An n by G matrix of zeros and ones, one 1 per row; the groups are
  numbered in order of first appearance.}
\examples{
z <- partition_z(hc(iris[1:30, 1:4], "ei"), 3)
colSums(z)
}
\keyword{cluster}
