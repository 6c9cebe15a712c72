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
\section{Threads}{
  \code{zor}, \code{em}, \code{estep}, \code{mstep} and \code{predict}
  take \code{threads}, the threads the compiled routines may use inside
  one call (the default: the option \code{zor.threads}, else
  \code{parallelly::availableCores()}, which is 1 inside a \pkg{future}
  worker, so nested parallelism does not oversubscribe the machine). A
  call on fewer than 8192 rows stays on one thread. The results are the
  same, bit for bit, for every number of threads: only independent work
  (the rows of an E-step, the components of an M-step) is shared, and every
  sum is formed in its one order. \code{zor} runs its fits on the
  workers of the \pkg{future} plan and gives each fit
  \code{threads \%/\% W} threads for W workers; on one worker, the fits run
  one after the other with all of them.
}
\keyword{package}
\keyword{cluster}
