\name{zor-package}
\alias{zor-package}
\docType{package}
\title{Model-Based Clustering with Finite Gaussian Mixtures}
\description{
  Compiled routines for clustering with finite mixtures of multivariate
  Gaussian distributions, with an R interface that checks its arguments and
  sizes all work storage itself.

  Covariance models. Each constrains the eigen decomposition
  \eqn{\Sigma_k = \lambda_k D_k A_k D_k^T}{Sigma_k = lambda_k D_k A_k D_k'}
  of the component covariances: the volume \eqn{\lambda_k}{lambda_k}
  (\eqn{\det(\Sigma_k)^{1/p}}{det(Sigma_k)^(1/p)}), the shape
  \eqn{A_k}{A_k} (diagonal, determinant 1) and the orientation
  \eqn{D_k}{D_k} (orthogonal) are each equal across components (E),
  varying (V) or the identity (I), and the model's name spells them in
  that order (the spherical models name the volume only). The number of
  free covariance parameters for G components in p dimensions (to which
  a mixture adds \eqn{Gp} means and \eqn{G - 1} proportions, see
  \code{\link{zor}}):
  \tabular{lll}{
    \code{"ei"} \tab spherical, one variance \tab \eqn{1} \cr
    \code{"vi"} \tab spherical, a variance per component \tab \eqn{G} \cr
    \code{"eei"} \tab diagonal, equal volume and shape \tab \eqn{p} \cr
    \code{"vei"} \tab diagonal, varying volume, equal shape \tab \eqn{G + p - 1} \cr
    \code{"evi"} \tab diagonal, equal volume, varying shape \tab \eqn{1 + G(p - 1)} \cr
    \code{"vvi"} \tab diagonal, varying volume and shape \tab \eqn{Gp} \cr
    \code{"eee"} \tab ellipsoidal, one covariance matrix \tab \eqn{p(p + 1)/2} \cr
    \code{"eev"} \tab ellipsoidal, equal volume and shape, varying orientation \tab
      \eqn{1 + (p - 1) + Gp(p - 1)/2} \cr
    \code{"vev"} \tab ellipsoidal, varying volume and orientation, equal shape \tab
      \eqn{G + (p - 1) + Gp(p - 1)/2} \cr
    \code{"vvv"} \tab ellipsoidal, unrestricted per component \tab \eqn{Gp(p + 1)/2} \cr
    \code{"eve"} \tab ellipsoidal, equal volume and orientation, varying shape \tab
      \eqn{1 + G(p - 1) + p(p - 1)/2} \cr
    \code{"vee"} \tab ellipsoidal, varying volume, equal shape and orientation \tab
      \eqn{G + (p - 1) + p(p - 1)/2} \cr
    \code{"vve"} \tab ellipsoidal, varying volume and shape, equal orientation \tab
      \eqn{G + G(p - 1) + p(p - 1)/2} \cr
    \code{"evv"} \tab ellipsoidal, equal volume, varying shape and orientation \tab
      \eqn{1 + G(p - 1) + Gp(p - 1)/2} \cr
  }
  For agglomeration only, \code{"efv"} and \code{"vfv"} (a fixed shape,
  an orientation per group, one or varying volumes).

  The main function is \code{\link{zor}}: it fits every model for a
  range of numbers of components from hierarchical starting partitions and
  chooses one by BIC or ICL; its result has \code{print}, \code{summary},
  \code{plot}, \code{predict}, \code{logLik}, \code{nobs},
  \code{fitted} and \code{simulate} methods (see \code{\link{predict.zor}}
  and \code{\link{simulate.zor}}).

  Building blocks: \code{\link{estep}}, \code{\link{mstep}}, \code{\link{em}},
  \code{\link{onecomponent}}, \code{\link{hc}}, \code{\link{partition_z}},
  \code{\link{classlik}} and \code{\link{volume}}. Where the loaded
  library lacks the routine of a model, the function stops with a message
  saying so. Every warning and error is a classed condition (see
  \link{zor-conditions}).
}
\section{Threads}{
  \code{zor}, \code{em}, \code{estep} and \code{mstep} take
  \code{threads}, the threads the compiled routines may use inside one
  call; \code{predict} accepts it too, but computes in R. The default is
  the option \code{zor.threads}, else \code{parallelly::availableCores()},
  which is 1 inside a \pkg{future} worker, so nested parallelism does not
  oversubscribe the machine. A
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
