\name{zor}
\alias{zor}
\alias{print.zor}
\alias{summary.zor}
\alias{print.summary.zor}
\alias{plot.zor}
\title{Model-based clustering with Gaussian mixtures, chosen by BIC or ICL}
\description{
  Fits Gaussian mixtures under several covariance models and numbers of
  components, each by EM from a partition read off one hierarchical
  agglomeration of the data, and chooses the fit with the largest BIC (or
  ICL).
}
\usage{
zor(x, G = 1:9, models = NULL, noise = NULL, hc_model = NULL, noise_fraction = 0.1,
          criterion = c("BIC", "ICL"), equal_pro = FALSE,
          hc_subset = 2000L, start = NULL, refine_start = TRUE,
          kmeans_start = FALSE, verbose = interactive(), log_space = TRUE,
          prior = NULL, threads = NULL)

\method{print}{zor}(x, ...)
\method{summary}{zor}(object, ...)
\method{plot}{zor}(x, what = c("BIC", "ICL", "classification", "uncertainty",
     "density"), dimens = NULL, ...)
}
\arguments{
  \item{x}{a numeric matrix (or data frame) of observations, one per row,
    without missing values; for the methods, a \code{"zor"} result.}
  \item{G}{the numbers of mixture components to try (whole numbers from 1
    to the number of observations). The default, 1 to 9, stops at the
    number of observations; with \code{start}, the default is the numbers
    of groups of the given partitions.}
  \item{models}{the covariance models to try, \code{NULL} (the default) for
    all of them in this order: \code{"ei"} (one spherical
    variance), \code{"vi"} (a spherical variance per component),
    \code{"eee"} (one covariance matrix), \code{"vvv"} (an unrestricted
    covariance per component), \code{"eev"} (equal volume and shape,
    varying orientation), \code{"vev"} (equal shape, varying volume and
    orientation), and the diagonal (axis-aligned) models \code{"eei"} (one
    diagonal covariance), \code{"vei"} (equal shape, varying volume),
    \code{"evi"} (equal volume, varying shape) and \code{"vvi"} (any diagonal
    per component), and the models with one orientation for every component
    or a shape per component, \code{"eve"} (equal volume and orientation,
    varying shape), \code{"vee"} (equal shape and orientation, varying
    volume), \code{"vve"} (equal orientation, varying volume and shape) and
    \code{"evv"} (equal volume, varying shape and orientation). With a
    \code{prior} the default is the models that have a posterior mode (all
    but these four). The agglomeration-only models \code{"efv"} and
    \code{"vfv"} are refused here with a message saying so; they can give
    the starting partitions through \code{hc_model}.}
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
  \item{criterion}{\code{"BIC"} (the default) or \code{"ICL"}: which
    criterion chooses the fit. Both tables are computed, kept and printed.}
  \item{equal_pro}{if \code{TRUE}, every fit has equal mixing proportions;
    with noise all \eqn{G + 1} proportions, the noise one included, are
    \eqn{1/(G + 1)}. No proportion is then a free parameter.}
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
  \item{refine_start}{with a subset start (more than \code{hc_subset}
    rows), whether each fit first runs EM on the subset from its partition
    (\code{TRUE}, the default) or takes one M-step on it (\code{FALSE})
    before the E-step on all rows; see Details. Given starts are used as
    they are.}
  \item{kmeans_start}{if \code{TRUE}, every fit with G > 1 is also made
    from a second start of another kind, k-means from k-means++ centres on
    the agglomerated rows (drawn with R's random number generator, so
    \code{set.seed()} reproduces them), refined the same way, and the fit
    with the higher log-likelihood is kept (\code{start$how} then ends in
    \code{", k-means"}; the other's log-likelihood is in the fit's summary
    as \code{other_loglik}). It about doubles the time of the fits.}
  \item{prior}{\code{NULL} (the default) or \code{FALSE}: every fit
    maximises the likelihood; \code{TRUE} or a
    \code{\link{prior_control}} object: every fit is the posterior mode
    under that conjugate prior (EM with log-space E-steps), so that no
    component collapses onto a point or a subspace (a sparse column that is
    zero in a whole group, say). BIC and ICL are then computed with the
    log-likelihood at the posterior mode and the same number of free
    parameters, and the table compares posterior modes only. The defaults
    of \code{prior_control()} are taken from the data each fit sees (the
    data divided by one scale, see Details); a given \code{mean} and
    \code{scale} are in the units of \code{x}. The result keeps the
    \code{prior} given and every fit the hyperparameters it used
    (\code{fit$prior}, in the units of \code{x}).

    The default was chosen by measurement (README, "Fits on real data"):
    on nine data sets (five of R's \code{datasets}, scikit-learn's wine and
    digits, simulated data with sparse integer columns) the prior fitted
    all 810 cells where the likelihood fitted 618, but it also changes
    every fit the likelihood makes without trouble (with a lower BIC, by
    construction), and against known classes its choice agreed better on
    wine (adjusted Rand 0.61 against 0.48) and on digits (0.04 against
    0.00, neither useful), equally on iris and worse on the sparse
    simulated data (0.06 against 0.32). No gain consistent enough to change
    every result: the prior is a choice for data whose fits collapse.}
  \item{verbose}{whether to report what is being done (before the start:
    what it is and on how many rows; before the fits: how many and on how
    many workers), as messages.}
  \item{log_space}{how the E-steps of the EM fits sum the component
    densities (see \code{\link{em}}): \code{TRUE} (the default) in log
    space throughout, so that no observation, however far from every
    component, makes a fit break down; \code{FALSE} sums the densities
    themselves; \code{NA} sums them and repeats in log space, from the
    same start, each fit that breaks down without a degeneracy, keeping
    the repeat when it fits. The log-space E-steps cost up to about twice
    as much per iteration for the spherical and diagonal models and a few
    percent for the others, but a fit that breaks down in plain sums runs
    all its iterations on undefined probabilities first, which is why the
    repeat is not the default (see the README for the measurements).}
  \item{threads}{cores for the fits: one whole number, at least 1. The
    default is the option \code{zor.threads}, else
    \code{parallelly::availableCores()} (1 inside a \pkg{future} worker).
    On one worker each fit uses all of them as threads (at most 64); with
    a \pkg{future} plan of W workers the fits run side by side and each
    uses \code{threads \%/\% W} threads (at least 1). Results are identical
    for every number of threads and workers; see \code{\link{zor-package}}.}
  \item{object}{a \code{"zor"} result.}
  \item{what}{which plot (partial names work):
    \describe{
      \item{\code{"BIC"}, \code{"ICL"}}{the criterion against G, one
        curve per model, each with its own colour (from palettes made for
        colour-blind readers), symbol and line type, the same for every
        model in every plot. The left panel shows every value of every
        model. Where those span much more than the leading models need
        to be told apart, a second panel zooms into a band marked in the
        first: from the best value down by three times the gap to the best
        value of the third-best model, at least 20 units, and far enough
        to hold the chosen fit, over the numbers of components where the
        band has values; the models with no value in it are named under
        it. The chosen fit is circled (dashed when another criterion chose
        it) and the subtitle gives its value and how far the best of the
        other models lies below.}
      \item{\code{"classification"}}{the data coloured by cluster with each
        component's 95\% ellipse and its mean (a dark cross on a white
        halo); noise points as grey crosses. The limits are widened to
        hold every ellipse; the points are large for small n and smaller
        and transparent for large n. A scatter plot for two
        variables, the lower triangle of a matrix of scatter plots for
        more (the legend in the free upper triangle), the component
        densities over the data for one.}
      \item{\code{"uncertainty"}}{each observation drawn larger and darker
        the larger its uncertainty (one minus its largest conditional
        probability), with the ellipses.}
      \item{\code{"density"}}{contours of the fitted mixture density that
        enclose 25, 50, 75, 90 and 99\% of the observations (for more
        than two variables, of each pair's marginal density), dark and
        thick inside to light and thin outside and named in the legend
        rather than labelled on the lines; a histogram
        with the fitted density for one variable. The noise component is
        not drawn, and the contour levels come from the observations not
        assigned to it.}
    }}
  \item{dimens}{for the plots of the data, the numbers of the variables
    to plot (by default all of them).}
  \item{...}{further graphical parameters (\code{plot}), or ignored.}
}
\details{
  For every model and number of components G, EM starts from the partition
  into G groups of the agglomeration and the fitted parameters come from
  the M-step on its final conditional probabilities. The criterion is
  \eqn{BIC = 2 \log L - k \log n}, with \eqn{k} the number of free
  parameters: \eqn{Gp} means, \eqn{G - 1} proportions (one more with a
  noise component, none with \code{equal_pro}) and the covariance
  parameters the model leaves free
  (\code{ei} 1, \code{vi} G, \code{eee} \eqn{p(p+1)/2}, \code{vvv}
  \eqn{Gp(p+1)/2}, \code{eev} \eqn{1 + (p-1) + Gp(p-1)/2}, \code{vev}
  \eqn{G + (p-1) + Gp(p-1)/2}, \code{eei} \eqn{p}, \code{vei} \eqn{G + p - 1},
  \code{evi} \eqn{1 + G(p-1)}, \code{vvi} \eqn{Gp}, \code{eve} \eqn{1 + G(p-1) + p(p-1)/2},
  \code{vee} \eqn{G + (p-1) + p(p-1)/2}, \code{vve} \eqn{G + G(p-1) + p(p-1)/2},
  \code{evv} \eqn{1 + G(p-1) + Gp(p-1)/2}). A fit that degenerates (a variance or
  covariance matrix collapsing onto too few points) has no BIC; its reason
  is kept, as is the reason why a model is not fitted at all: more
  components than distinct observations, or a model with a full
  covariance matrix (\code{eee}, \code{vvv}, \code{eev}, \code{vev})
  on fewer observations than variables. Warnings of the EM fits are
  collected in \code{reason} rather than raised.

  Larger is better in this table. \code{stats::BIC(fit)} (see
  \code{\link{logLik.zor}}) is \eqn{-2 \log L + k \log n} of the
  chosen fit, the negative of its table entry. Values of the criterion
  that differ by at most \eqn{\sqrt{\epsilon}}{sqrt(eps)} (about
  \eqn{1.5 \times 10^{-8}}{1.5e-8}, the tolerance of
  \code{all.equal()}) times the larger magnitude count as equal: among
  the fits equal to the best, the one with the fewest free parameters is
  chosen, then the first in the table (models in the order of
  \code{models}, then the smaller G). Models that are one model on the
  data (on one variable \code{ei}, \code{eee}, \code{eev}, \code{eei}
  and \code{evi}) reach values that differ in their last bits, and EM
  itself stops at a relative change of \eqn{10^{-5}}{1e-5}.

  ICL adds to BIC twice the log-likelihood of the hard classification
  relative to the soft one, \eqn{ICL = BIC + 2 \sum_i \log \max_k
  z_{ik}}, with the conditional probabilities of the E-step at the fitted
  parameters (noise included); it penalises overlapping components.

  Every condition a fit raises is recorded, not signalled: \code{cause}
  holds the class of the last one (see \link{zor-conditions}), for
  example \code{"zor_collapse"} when EM stopped on a collapsed variance,
  \code{"zor_too_many_components"} when G exceeds the distinct
  observations, \code{"zor_too_few_observations"} when a model needs more
  observations than there are, \code{"zor_no_start"} without a starting
  partition; \code{conditions} lists the class and message of every one,
  also of fits run in parallel workers. \code{reason} words the causes for
  people.

  \code{zor} warns when no model can be fitted (class
  \code{"zor_no_fit"}) and when the chosen fit has more components than
  half the observations (class \code{"zor_too_many_components"}): with
  fewer than two observations per component the spreads cannot be
  estimated from each component's own members and the choice is not
  reliable, as on five observations, where a mixture of several
  components on one or two points each can have the largest BIC. It
  warns with the same class when the chosen model's orientation varies
  across components (eev, vev, vvv) and a component has fewer members
  (the rounded sum of its column of \code{z}) than there are variables:
  that component's scatter leaves two or more directions without data, so
  its orientation is an arbitrary choice among them and so are its
  likelihood and the criterion (\code{zor(swiss)} chooses nine vev
  components for 47 observations in six variables, some of two members).

  \strong{Starting values.} With at most \code{hc_subset} rows (or
  \code{hc_subset = NULL}) the starting partition into G groups is read off
  the agglomeration of all rows. With more rows the agglomeration runs on
  \code{hc_subset} rows drawn at random with R's random number generator
  (so \code{set.seed()} makes a run reproducible) among the rows sorted in
  a canonical order, so that the rows drawn do not depend on the order in
  which \code{x} lists them; \code{start$rows} records them. Inside each
  fit, EM of the model being fitted runs on the subset rows from the
  subset's partition into G groups (to convergence or its iteration
  limit), one E-step at its parameters gives starting probabilities for
  every row, and EM then runs on all rows (\code{start$how}
  \code{"subset EM"}). EM on all rows then usually needs far fewer
  iterations (about half over the grid measured in the README) and reaches
  the same maxima for the fits near the true number of clusters; for
  other fits it may reach a different local maximum, higher or lower.
  With \code{refine_start = FALSE}, or when the subset EM ends without
  parameters (a collapse on the subset), one M-step on the subset's
  partition gives the parameters instead (\code{"subset"}). A row whose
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
  framework, so \code{future::plan()} chooses
  where: sequentially by default, \code{plan(multisession, workers = 8)}
  on the cores of one machine, \code{plan(cluster, workers = c("node1",
  "node2"))} on other machines (each needs \pkg{zor} installed), or any
  other backend of the framework. Every fit is a pure function of the
  data and its start (no random numbers), so the result is identical,
  number for number, whatever the plan and the number of workers. Each
  worker receives the data once per fit (8np bytes) and returns a summary
  of the fit; only a fit whose criterion reaches the best one returned
  before it started also returns its conditional probabilities, so that
  the chosen fit need not run again in the calling process. The most
  expensive fits start first. The workers load \pkg{zor} from the library
  the calling process loaded it from (so a package installed with
  \code{R CMD INSTALL -l} and loaded with \code{library(zor, lib.loc =)}
  is found), or from their own libraries where that path does not exist
  (other machines). A fit that fails in a worker comes back with its
  reason; when the plan fails (a worker process killed or out of memory,
  a plan whose workers are gone or cannot load the package), the fits run
  again in the calling process, one after the other, with a warning of
  class \code{"zor_failure"} that says what happened.

  \strong{Progress.} Progress is signalled through \pkg{progressr}: one
  step for the start and one per fit, naming the model and G, also from
  parallel workers. It is shown under \code{progressr::with_progress()}
  or after \code{progressr::handlers(global = TRUE)}; in a
  non-interactive session set \code{options(progressr.enable = TRUE)}.
  Nothing is printed to standard output.
}
\section{Units and row order}{
  The result does not depend on the units of the data or on the order of
  their rows. The routines compare variances and conditioning ratios with
  absolute bounds (variance floors, the agglomeration's constants, the
  conditioning test of a covariance factor), and the agglomeration breaks
  ties between equal merge costs, as duplicated rows give, by position.
  Therefore:
  \itemize{
    \item the rows are put into one canonical order (lexicographic on the
      values: by the first column, ties by the second, and so on) for the
      agglomeration and for every fit, and the per-row results (\code{z},
      \code{classification}, \code{uncertainty}) are mapped back to the
      order of \code{x};
    \item each model is fitted in the coordinates it is equivariant under,
      so that its bounds are relative to what it can see: \code{"eee"},
      \code{"vvv"} and the diagonal models on each column divided by a
      robust scale of its own (the median absolute deviation, else the
      interquartile range / 1.349, else the standard deviation, else the
      largest magnitude), the spherical models, \code{"eev"} and
      \code{"vev"} on one global scale (the root mean square of those
      column scales); means are multiplied back by the scales,
      covariances by their products, the noise density divided by their
      product, and the log-likelihoods shifted by \eqn{-n \sum_j \log s_j}{-n sum_j log s_j};
    \item the agglomeration, whose partitions alone are used, runs on each
      column with values beyond 20 robust scales from its median held at
      that distance (so that one gross outlier does not take the
      resolution of the rest), then standardised to mean 0 and standard
      deviation 1 and rounded to a binary grid of step \eqn{2^{-20}}{2^-20}.
  }
  A permutation of the rows gives identical numbers. Multiplying the data
  by a power of two gives identical fits (only the logarithm in the shift
  of the log-likelihood rounds). Any other factor \eqn{s} gives the same
  model, number of components and classification, and every BIC shifted
  by \eqn{-2np \log s}{-2 n p log s} up to rounding, unless a standardised
  value lies within rounding of a boundary of the grid, which can change
  the starting partitions. A change of units of one variable by \eqn{s}
  shifts the BICs of \code{"eee"}, \code{"vvv"} and the diagonal models
  by \eqn{-2n \log s}{-2 n log s} up to rounding (with \code{noise = TRUE}
  only approximately: the data region's box is not equivariant under it);
  the spherical models, \code{"eev"} and \code{"vev"} depend on it by
  definition. Column names must be unique (duplicates are refused, so that
  \code{predict()} can match new data by name).
}
\value{
  An object of class \code{"zor"}: \code{bic}, \code{icl} and
  \code{loglik} (matrices, numbers of components by models, \code{NA}
  where a fit degenerated), \code{reason} (the same shape: why a fit has
  no BIC, or a note on its convergence), \code{cause} (the same shape:
  the condition class, \code{""} for none), \code{log_space} (the same
  shape: whether the fit ran in log space, \code{NA} where none was
  made), \code{conditions} (a data
  frame with \code{model}, \code{G}, \code{class} and \code{message} of
  every condition the fits raised), \code{criterion}, \code{prior} (the
  \code{prior_control()} object given, \code{NULL} without), \code{model} and \code{components} (the best
  fit), \code{fit} and \code{parameters} (its EM result and fitted
  parameters, below), \code{z} (the conditional probabilities of EM's
  last E-step, from which the final M-step computed the parameters; the
  E-step at those parameters, which \code{predict(fit)} gives, differs
  slightly: by up to \eqn{6.8 \times 10^{-3}}{6.8e-3} on \code{faithful}),
  \code{classification}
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
  not attempted).
  The EM result in \code{fit} is in the units and
  row order of \code{x}, except its degeneracy measure \code{eps}, which
  refers to the scaled data (their scale is \code{fit$data_scale}).

  \code{parameters} holds \code{pro} (the mixing proportions, the noise
  proportion last, named \code{"noise"}), \code{mu} (the means, p by G)
  and the covariance parameters in the form of the model:
  \describe{
    \item{spherical (\code{"ei"}, \code{"vi"})}{\code{sigmasq}: the one
      variance, or G variances (one per component), of every variable.}
    \item{diagonal (\code{"eei"}, \code{"vei"}, \code{"evi"},
      \code{"vvi"})}{\code{sigmasq}: a p by G matrix, the variances of
      the variables (rows) in each component (columns), its columns equal
      where the model holds them equal; \code{"vei"} adds \code{scale}
      (the G volumes), \code{shape} (the common shape, one value per
      variable, product 1) and \code{inner} (passes and last relative
      change of its inner iteration).}
    \item{ellipsoidal, one matrix (\code{"eee"})}{\code{sigma}: the p by
      p covariance matrix of every component, and \code{rcond} (the
      squared conditioning ratio of its factor).}
    \item{ellipsoidal, per component (\code{"vvv"}, \code{"eev"},
      \code{"vev"})}{\code{sigma}: a p by p by G array of covariance
      matrices; \code{"vvv"} adds \code{rcond}, \code{"eev"} and
      \code{"vev"} add \code{scale} (the one volume, or G volumes) and
      \code{shape} (the common shape along each component's principal
      axes, largest first, product 1), \code{"vev"} also \code{inner}.}
  }
  \code{print} shows both tables and the chosen fit. \code{summary} gives
  the cluster sizes, proportions, means, quantiles of the uncertainty,
  the fits without a BIC, and the covariance parameters in the form of
  the model, read off the component covariances in the same way for
  every model: the variances (spherical and diagonal models) or the
  covariance matrices (ellipsoidal models), and, except for the spherical
  models, the volume, the shape and (for ellipsoidal models) the
  orientation of the components, each given once where the model holds
  it equal across components. The orientation is the eigenvectors of
  each covariance, largest eigenvalue first (with equal orientation, of
  their average), each signed so that its largest entry is positive; the
  shape is the eigenvalues (for diagonal models the variances) divided by
  the volume \eqn{\det(\Sigma_k)^{1/p}}{det(Sigma_k)^(1/p)}. Its
  \code{covariance} element holds these parts and the form
  (\code{form}: equal \code{"e"}, varying \code{"v"} or identity
  \code{"i"} for \code{volume}, \code{shape} and \code{orientation}).
  See \code{\link{predict.zor}} for
  \code{predict}, \code{logLik}, \code{nobs} and \code{fitted}, and
  \code{\link{simulate.zor}} for data drawn from the fit. When no
  fit succeeds, \code{model} is \code{NA} and a warning says so.
}
\examples{
fit <- zor(faithful, G = 1:4, verbose = FALSE)
fit
summary(fit)
plot(fit, "BIC")
plot(fit, "ICL")
plot(fit, "classification")
plot(fit, "uncertainty")
plot(fit, "density")
## ICL prefers well separated clusters
zor(faithful, G = 1:4, criterion = "ICL", verbose = FALSE)$components
## predictions, log-likelihood and stats::BIC (the negative of the table)
predict(fit, data.frame(eruptions = 3, waiting = 70))$z
stats::BIC(fit)
## why fits failed, by condition class
fit$cause

# a subset start and a given start
set.seed(1)
big <- zor(as.matrix(faithful), G = 1:3, hc_subset = 100, verbose = FALSE)
big$start$rows
given <- zor(as.matrix(faithful), start = kmeans(faithful, 2)$cluster,
                   verbose = FALSE)

\donttest{
# the fits on two local worker processes: the same result
library(future)
plan(multisession, workers = 2)    # or plan(cluster, workers = c("node1", "node2"))
set.seed(1)
same <- zor(as.matrix(faithful), G = 1:3, hc_subset = 100, verbose = FALSE)
identical(same, big)
plan(sequential)
}
}
