\name{zor-package}
\alias{zor-package}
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

  The main function is \code{\link{zor}}: it fits every model for a
  range of numbers of components from hierarchical starting partitions and
  chooses one by BIC or ICL; its result has \code{print}, \code{summary},
  \code{plot}, \code{predict}, \code{logLik}, \code{nobs} and
  \code{fitted} methods (see \code{\link{predict.zor}}).

  Building blocks: \code{\link{estep}}, \code{\link{mstep}}, \code{\link{em}},
  \code{\link{onecomponent}}, \code{\link{hc}}, \code{\link{partition_z}},
  \code{\link{classlik}} and \code{\link{volume}}. Where the loaded
  library lacks the routine of a model, the function stops with a message
  saying so. Every warning and error is a classed condition (see
  \link{zor-conditions}).
}
\keyword{package}
\keyword{cluster}
