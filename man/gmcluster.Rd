\name{gmcluster}
\alias{gmcluster}
\alias{print.zorCluster}
\alias{summary.zorCluster}
\alias{print.summary.zorCluster}
\alias{plot.zorCluster}
\title{Model-based clustering with Gaussian mixtures, chosen by BIC}
\description{
  Fits Gaussian mixtures under several covariance models and numbers of
  components, each by EM from a partition read off one hierarchical
  agglomeration of the data, and chooses the fit with the largest BIC.
}
\usage{
gmcluster(x, G = 1:9, models = c("ei", "vi", "eee", "vvv", "eev", "vev"),
          noise = NULL, hc_model = NULL, noise_fraction = 0.1,
          criterion = c("BIC", "ICL"), equalPro = FALSE,
          hc_subset = 2000L, start = NULL, verbose = interactive())

\method{print}{zorCluster}(x, ...)
\method{summary}{zorCluster}(object, ...)
\method{plot}{zorCluster}(x, what = c("BIC", "classification"), dimens = NULL, ...)
}
\arguments{
  \item{x}{a numeric matrix (or data frame) of observations, one per row,
    without missing values; for the methods, a \code{"zorCluster"} result.}
  \item{G}{the numbers of mixture components to try (whole numbers from 1
    to the number of observations). The default, 1 to 9, stops at the
    number of observations; with \code{start}, the default is the numbers
    of groups of the given partitions.}
  \item{models}{the covariance models to try: \code{"ei"} (one spherical
    variance), \code{"vi"} (a spherical variance per component),
    \code{"eee"} (one covariance matrix), \code{"vvv"} (an unrestricted
    covariance per component), \code{"eev"} (equal volume and shape,
    varying orientation), \code{"vev"} (equal shape, varying volume and
    orientation).}
  \item{noise}{\code{NULL} or \code{FALSE} for no noise component;
    \code{TRUE} for a uniform noise component whose density is the
    reciprocal of the volume of the data region along its principal axes
    (see \code{\link{volume}}), which needs data that span all their
    dimensions; or that density as a positive number.}
  \item{hc_model}{the model of the agglomeration that gives the starting
    partitions. By default \code{"vvv"}, with \code{"ei"} for data with at
    most \eqn{3(p + 1)} observations or when the \code{"vvv"}
    agglomeration fails. When the agglomeration fails, only the fits with
    one component are made and the others give the reason.}
  \item{noise_fraction}{with noise, the fraction of observations assigned
    to the noise component at the start: within each starting group the
    observations farthest from the group mean, in Euclidean distance on the
    standardised variables, the farthest of all first; each group keeps
    at least its observation nearest the mean. A number from 0 up to 1.}
  \item{criterion}{\code{"BIC"} or \code{"ICL"}: which criterion
    chooses the fit.}
  \item{equalPro}{if \code{TRUE}, the mixing proportions are equal.}
  \item{hc_subset}{the number of rows the agglomeration runs on when the
    data have more: a random subset of that size (see Details). The
    default is 2000; \code{NULL} agglomerates all rows, which needs time
    growing like \eqn{n^3} and memory like \eqn{n^2} and handles at most
    65535 rows.}
  \item{start}{\code{NULL} to start from the agglomeration, or starting
    partitions instead of it: a classification (one label per observation;
    component \eqn{k} starts with the observations of the \eqn{k}-th
    label in sorted order), a matrix of conditional probabilities (one row
    per observation, one column per component), or a list of these, one
    per number of components. Every G other than 1 needs a start.}
  \item{verbose}{whether to report what is being done (before the start:
    what it is and on how many rows; before the fits: how many and on how
    many workers), as messages.}
  \item{object}{a \code{"zorCluster"} result.}
  \item{what}{\code{"BIC"} for the BIC curves of all models,
    \code{"classification"} for the data coloured by cluster with each
    component's 95\% covariance ellipse (a scatter plot for two variables,
    a matrix of scatter plots for more, a strip chart for one); noise
    points are marked with a cross.}
  \item{dimens}{for \code{"classification"}, the numbers of the variables
    to plot (by default all of them).}
  \item{...}{further graphical parameters (\code{plot}), or ignored.}
}
\details{
  For every model and number of components G, EM starts from the partition
  into G groups of the agglomeration and the fitted parameters come from
  the M-step on its final conditional probabilities. The criterion is
  \eqn{BIC = 2 \log L - k \log n}, with \eqn{k} the number of free
  parameters: \eqn{Gp} means, \eqn{G - 1} proportions (one more with a
  noise component) and the covariance parameters the model leaves free
  (\code{ei} 1, \code{vi} G, \code{eee} \eqn{p(p+1)/2}, \code{vvv}
  \eqn{Gp(p+1)/2}, \code{eev} \eqn{1 + (p-1) + Gp(p-1)/2}, \code{vev}
  \eqn{G + (p-1) + Gp(p-1)/2}). A fit that degenerates (a variance or
  covariance matrix collapsing onto too few points) has no BIC; its reason
  is kept, as is the reason why a model is not fitted at all: more
  components than distinct observations, or a model with a full
  covariance matrix (\code{eee}, \code{vvv}, \code{eev}, \code{vev})
  on fewer observations than variables. Warnings of the EM fits are
  collected in \code{reason} rather than raised; \code{gmcluster} itself
  warns only when no model can be fitted.

  \strong{Starting values.} With at most \code{hc_subset} rows (or
  \code{hc_subset = NULL}) the starting partition into G groups is read off
  the agglomeration of all rows. With more rows the agglomeration runs on
  \code{hc_subset} rows drawn at random with R's random number generator
  (so \code{set.seed()} makes a run reproducible) among the rows sorted in
  a canonical order, so that the rows drawn do not depend on the order in
  which \code{x} lists them; \code{start$rows} records them. Inside each
  fit, one M-step of the model being fitted on the subset's partition
  gives parameters and one E-step at those parameters gives starting
  probabilities for every row; EM then runs on all rows. A row whose
  density underflows under every component (far from all the subset's
  groups) starts in the group with the nearest mean, on the variables
  scaled by their spread in the subset. When the partition degenerates
  under the model (a group with too few or too flat rows for its
  covariance matrix, so that the M-step or the E-step fails), the M-step
  and E-step of model \code{"ei"} (one spherical variance pooled over all
  groups) give the starting probabilities instead; \code{start$how} says
  for every fit which start it had. A subset start is a different start,
  not an approximation of the full one: EM usually reaches the same
  optimum from it, but where the likelihood has several local maxima
  (typically for more components than clusters) the fits, and so BIC, can
  differ from those of an agglomeration of all rows, and from one seed to
  another.

  \strong{Parallel and distributed fits.} The fits for the different
  models and G are independent; they run through the \pkg{future}
  framework (with \pkg{future.apply}), so \code{future::plan()} chooses
  where: sequentially by default, \code{plan(multisession, workers = 8)}
  on the cores of one machine, \code{plan(cluster, workers = c("node1",
  "node2"))} on other machines (each needs \pkg{zor} installed), or any
  other backend of the framework. Every fit is a pure function of the
  data and its start (no random numbers), so the result is identical,
  number for number, whatever the plan and the number of workers. Each
  worker receives the data once per fit (8np bytes) and returns a summary
  of the fit without any row-sized object; the chosen fit is run once more
  in the calling process to keep its conditional probabilities. The most
  expensive fits start first. A fit that fails in a worker, even by the
  worker's death, comes back with its reason.

  \strong{Progress.} Progress is signalled through \pkg{progressr}: one
  step for the start and one per fit, naming the model and G, also from
  parallel workers. It is shown under \code{progressr::with_progress()}
  or after \code{progressr::handlers(global = TRUE)}; in a
  non-interactive session set \code{options(progressr.enable = TRUE)}.
  Nothing is printed to standard output.
}
\value{
  An object of class \code{"zorCluster"}: \code{bic} and \code{loglik}
  (matrices, numbers of components by models, \code{NA} where a fit
  degenerated), \code{reason} (the same shape: why a fit has no BIC, or
  a note on its convergence), \code{model} and \code{components} (the best
  fit), \code{fit} and \code{parameters} (its EM result and fitted
  parameters), \code{z} (conditional probabilities), \code{classification}
  (the most probable component of each observation, 0 for noise),
  \code{uncertainty} (one minus the largest conditional probability), and
  the data and settings; \code{fits}, for every fit made (named
  \code{"model G"}), its log-likelihood, BIC, ICL, reason, start, number
  of iterations, convergence, status and parameters (no conditional
  probabilities); and \code{start}: \code{method} (\code{"agglomeration"}
  of all rows, \code{"subset"} or \code{"given"}), \code{rows} (the rows
  of \code{x} agglomerated, for a subset, else \code{NULL}) and \code{how}
  (numbers of components by models: \code{"direct"} for a partition of
  all rows, \code{"subset"}, \code{"subset, ei"} for the fallback,
  \code{"none"} when no start could be made, \code{""} when the fit was
  not attempted). When no fit succeeds, \code{model} is \code{NA} and a
  warning says so.
}
\examples{
fit <- gmcluster(as.matrix(faithful), G = 1:4, verbose = FALSE)
fit
summary(fit)
plot(fit, "BIC")
plot(fit, "classification")

# a subset start and a given start
set.seed(1)
big <- gmcluster(as.matrix(faithful), G = 1:3, hc_subset = 100, verbose = FALSE)
big$start$rows
given <- gmcluster(as.matrix(faithful), start = kmeans(faithful, 2)$cluster,
                   verbose = FALSE)

\donttest{
# the fits on two local worker processes: the same result
library(future)
plan(multisession, workers = 2)    # or plan(cluster, workers = c("node1", "node2"))
set.seed(1)
same <- gmcluster(as.matrix(faithful), G = 1:3, hc_subset = 100, verbose = FALSE)
identical(same, big)
plan(sequential)
}
}
