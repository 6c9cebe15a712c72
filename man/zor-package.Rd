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
\keyword{package}
\keyword{cluster}
