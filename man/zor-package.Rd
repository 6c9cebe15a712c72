\name{zor-package}
\alias{zor-package}
\alias{zor}
\docType{package}
\title{Model-Based Clustering with Finite Gaussian Mixtures}
\description{
  Compiled routines for clustering with finite mixtures of multivariate
  Gaussian distributions, with an R interface that checks its arguments and
  sizes all work storage itself.

  Covariance models: \code{"ei"} (one spherical variance), \code{"vi"} (a
  spherical variance per component), \code{"eee"} (one covariance matrix),
  \code{"vvv"} (an unrestricted covariance per component), \code{"eev"}
  (one volume and shape, an orientation per component), \code{"vev"} (a
  volume and orientation per component, one shape), and for agglomeration
  \code{"efv"} and \code{"vfv"} (a fixed shape, an orientation per group,
  one or varying volumes).

  Functions: \code{\link{estep}}, \code{\link{mstep}}, \code{\link{em}},
  \code{\link{onecomponent}}, \code{\link{hc}}, \code{\link{partition_z}}
  \code{\link{classlik}} and \code{\link{volume}}.
}
\keyword{package}
\keyword{cluster}
