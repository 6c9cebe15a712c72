# The covariance models, one row each. Every function that depends on the
# model reads its row here: which routines it calls and with what work
# storage, how its eps is read, how many free parameters it has, what the
# data must satisfy, how its routines' failure values are decoded, and how
# its covariances come back and are summarised.
#
# A model's row is model_row(name, family, ...):
#   family        the routines' family (below): the argument lists of the
#                 E-step and the single-component fit, how the M-step's
#                 outputs become parameters, the covariance of a component
#   failures      the failure values of its E-step and M-step (sentinels),
#                 by default its family's
#   routines      the names of its routines without the trailing underscore
#                 (es, esn, les, lesn; ms, msn; me, men, lme, lmen; msp,
#                 mspn, mep, mepn when it has a prior; one), by default its
#                 name after each prefix (the E-step's code may differ)
#   eps           what each value of eps bounds; the count is the length
#   em_stops      which eps makes EM stop on a degeneracy (see em_degenerate)
#   form          volume, shape and orientation: "e" equal across
#                 components, "v" varying, "i" the identity; read off the
#                 name (the spherical models name only the volume)
#   one_covariance  TRUE when every component shares one covariance
#                 (its routines take one variance or one matrix)
#   parameters    free covariance parameters, a function of G and p
#   cost          relative cost of one EM iteration per component, a
#                 function of p (only orders zor()'s fits)
#   rows_per_variable  TRUE when the data need at least as many rows as
#                 variables (the routines form p by p matrices from the
#                 leading rows)
#   coordinates   "column": fitted on data scaled per column (equivariant
#                 under a scale per variable); "global": on one global scale
#   inner         TRUE for an M-step that iterates itself (tol and maxi
#                 carry a second value for it)
#   volume_shape  TRUE when the fit reports volumes and a shape
#   mstep_args, em_args  the routines' arguments after the common ones (x,
#                 z, n, p, G; for EM also eps, tol, maxi) and before the
#                 proportions (M-step) or vinv, in the routines' order;
#                 mstep_args(p, G, eps, tol, maxi, n), em_args(n, p, G,
#                 noise, lwork) (work storage may grow with n)
#   prior         FALSE for a model without posterior-mode routines
#   style         its colour, line type and symbol in every plot
#                 (model_style_of)
#   final_mstep   NULL, or the M-step that gives an EM fit its parameters
#                 when the plain M-step would read eps otherwise than the
#                 EM iteration did
#
# Adding a model: a row in MODELS below, whose routines zor.h declares (the
# package registers every routine of zor.h by name); a model of a new family
# also needs a family record (AXES is the latest: its E-step takes the
# covariances apart into the parts its routine reads, its single-component
# fit is another family's). The row makes the model one of zor()'s default
# models (and, unless prior = FALSE, of the defaults with a prior); its
# plotting style is its row's style. What changes with it outside
# this file: the tests that count the default models (test-zor.R,
# test-diagonal.R), the figures of docs/ (Rscript docs/figures.R), the
# model lists of the Rd pages (zor, estep, mstep, em, zor-package).

# Failure values the routines leave in the log-likelihood: each a value, how
# it is matched ("exact" or "magnitude", for +-value) and the status it means.
sentinel <- function(value, match, text, cause) {
  list(value = value, match = match, text = text, cause = cause)
}

# The failure values at call time: BIG, TINY and HALF_EPS are defined with
# the calls into the library.
sentinel_value <- function(name) {
  switch(name, big = BIG, minus_big = -BIG, tiny = TINY, half_eps = HALF_EPS)
}

# The status that a routine's log-likelihood (or other failure output)
# `hood` means under the sentinels; "ok" when none matches. not_a_number and
# underflow: also decode NaN and an infinite value, each as its cause
# (underflow is the text for an infinite value, or NULL to leave it).
decode_failure <- function(hood, sentinels, not_a_number = TRUE,
                           underflow = "every component density underflows for some observation") {
  if (not_a_number && is.na(hood)) {
    return(zor_status("the log-likelihood is not a number", "no_likelihood"))
  }
  for (s in sentinels) {
    value <- sentinel_value(s$value)
    if (if (s$match == "magnitude") abs(hood) == value else hood == value) {
      return(zor_status(s$text, s$cause))
    }
  }
  if (!is.null(underflow) && !is.finite(hood)) return(zor_status(underflow, "underflow"))
  "ok"
}

VARIANCE_FLOOR <- sentinel("big", "exact", "a variance is at or below 'eps'", "small_variance")
ILL_CONDITIONED <- sentinel("big", "exact", "a covariance matrix is too ill-conditioned for 'eps'",
                            "singular")
SVD_FAILED <- sentinel("tiny", "magnitude", "the singular value decomposition failed", "failure")

# The families. Each gives its name, the words for it in messages, its
# single-component routine and:
#   estep_args(row, x, mu, sigmasq, sigma, pro, n, p, G, Gin, z, eps)
#       the E-step's arguments after the routine, before vinv (the
#       parameters checked for G components; Gin is G passed to the routine)
#   mstep_parameters(row, fit, out, p, G, vars, comps)
#       the fit with the M-step's covariance outputs in R's shapes
#   mstep_variances(out)       the M-step's outputs the rounding checks look at
#   one(row, x, n, p, vars)    the single-component fit: out, fit fields, status
#   covariance(row, par, k, p) component k's covariance matrix
#   prior_parameters(row, par, sigma, variances, p, G, vars, comps)
#   failures                   sentinels of the E-step and the M-step
#   variance_kind              "variances" (checked as such) or "covariances"

SPHERICAL <- list(
  name = "spherical", words = "spherical", one_routine = "onexi",
  estep_args = function(row, x, mu, sigmasq, sigma, pro, n, p, G, Gin, z, eps) {
    list(x = x, mu = mu, sigsq = check_sigmasq(sigmasq, row$name, G, row$one_covariance),
         pro = pro, n = n, p = p, G = Gin, z = z, hood = eps)
  },
  mstep_parameters = function(row, fit, out, p, G, vars, comps) {
    fit$sigmasq <- if (row$one_covariance) out$sigsq else stats::setNames(out$sigsq, comps)
    fit
  },
  mstep_variances = function(out) out$sigsq,
  variance_kind = "variances",
  one = function(row, x, n, p, vars) {
    out <- native(row$routines[["one"]], x = x, n = n, p = p, mu = double(p), sigsq = 0, hood = 0)
    list(out = out, fit = list(sigmasq = out$sigsq),
         status = decode_failure(out$hood, list(sentinel("big", "exact", "the variance is zero",
                                                         "small_variance")),
                                 not_a_number = FALSE, underflow = NULL))
  },
  covariance = function(row, par, k, p) {
    diag(if (row$one_covariance) par$sigmasq else par$sigmasq[[k]], p)
  },
  prior_parameters = function(row, par, sigma, variances, p, G, vars, comps) {
    par$sigmasq <- if (row$one_covariance) variances[1, 1] else stats::setNames(variances[1, ], comps)
    par
  },
  failures = list(estep = list(VARIANCE_FLOOR), mstep = list(VARIANCE_FLOOR)))

DIAGONAL <- list(
  name = "diagonal", words = "diagonal", one_routine = "onexxi",
  estep_args = function(row, x, mu, sigmasq, sigma, pro, n, p, G, Gin, z, eps) {
    list(x = x, mu = mu, sigsq = check_diagonal_sigmasq(sigmasq, p, G), pro = pro, n = n,
         p = p, G = Gin, z = z, hood = eps)
  },
  mstep_parameters = function(row, fit, out, p, G, vars, comps) {
    fit$sigmasq <- matrix(out$sigsq, p, G, dimnames = list(vars, comps))
    if (row$volume_shape && fit$status == "ok") {
      fit$scale <- stats::setNames(out$scale, comps)
      fit$shape <- stats::setNames(out$shape, vars)
      fit$inner <- inner_iteration(out)
    }
    fit
  },
  mstep_variances = function(out) out$sigsq,
  variance_kind = "variances",
  one = function(row, x, n, p, vars) {
    out <- native(row$routines[["one"]], x = x, n = n, p = p, mu = double(p),
                  sigsq = double(p), hood = 0)
    list(out = out, fit = list(sigmasq = matrix(out$sigsq, p, 1L, dimnames = list(vars, "1"))),
         status = decode_failure(out$hood, list(sentinel("big", "exact", "a variance is zero",
                                                         "small_variance")),
                                 not_a_number = FALSE, underflow = NULL))
  },
  covariance = function(row, par, k, p) {
    s <- as.matrix(par$sigmasq)
    diag(s[, min(k, ncol(s))], p)
  },
  prior_parameters = function(row, par, sigma, variances, p, G, vars, comps) {
    par$sigmasq <- variances
    if (row$volume_shape) {
      volume <- exp(colMeans(log(variances)))
      par$scale <- stats::setNames(volume, comps)
      par$shape <- stats::setNames(variances[, 1] / volume[1], vars)
    }
    par
  },
  failures = list(estep = list(VARIANCE_FLOOR), mstep = list(VARIANCE_FLOOR)))

# Covariance matrices as an array of p by p slices, one per component or one
# for all.
covariance_slices <- function(row, sigma, p, G, vars, comps) {
  if (row$one_covariance) {
    matrix(array(sigma, c(p, p, 1L))[, , 1], p, p, dimnames = list(vars, vars))
  } else {
    array(sigma, c(p, p, G), dimnames = list(vars, vars, comps))
  }
}

ELLIPSOIDAL <- list(
  name = "ellipsoidal", words = "unrestricted", one_routine = "onexxx",
  estep_args = function(row, x, mu, sigmasq, sigma, pro, n, p, G, Gin, z, eps) {
    list(x = x, mu = mu, sigma = check_Sigma(sigma, row$name, p, G, row$one_covariance),
         pro = pro, n = n, p = p, G = Gin, w = double(max(p, 2L)), z = z, hood = eps)
  },
  mstep_parameters = function(row, fit, out, p, G, vars, comps) {
    if (fit$status == "ok") fit$sigma <- covariance_slices(row, out$sigma, p, G, vars, comps)
    fit$rcond <- out$eps
    fit
  },
  mstep_variances = function(out) out$sigma,
  variance_kind = "covariances",
  one = function(row, x, n, p, vars) {
    out <- native(row$routines[["one"]], x = x, n = n, p = p, mu = double(p),
                  sigma = double(p * p), hood = 0, rc = 0)
    list(out = out,
         fit = list(sigma = matrix(out$sigma, p, p, dimnames = list(vars, vars)), rcond = out$rc),
         status = decode_failure(out$hood, list(sentinel("big", "exact",
                                                         "the covariance matrix is singular",
                                                         "singular")),
                                 not_a_number = FALSE, underflow = NULL))
  },
  covariance = function(row, par, k, p) {
    if (row$one_covariance) par$sigma else par$sigma[, , k]
  },
  prior_parameters = function(row, par, sigma, variances, p, G, vars, comps) {
    par$sigma <- covariance_slices(row, sigma, p, G, vars, comps)
    par
  },
  failures = list(
    estep = list(ILL_CONDITIONED,
                 sentinel("tiny", "magnitude", "a covariance matrix is not positive definite",
                          "singular")),
    mstep = list(ILL_CONDITIONED)))

# Equal shape, orientation per component: covariances lambda_k D_k A D_k'.
ORIENTATION <- list(
  name = "orientation", words = "volume-shape-orientation", one_routine = "onexev",
  estep_args = function(row, x, mu, sigmasq, sigma, pro, n, p, G, Gin, z, eps) {
    lwork <- svd_lwork(p)
    list(x = x, mu = mu, sigma = check_Sigma(sigma, row$name, p, G, row$one_covariance),
         pro = pro, n = n, p = p, G = Gin, eps = eps, s = double(p),
         w = double(max(lwork, 2L * p)), lwork = lwork, z = z, hood = 0)
  },
  mstep_parameters = function(row, fit, out, p, G, vars, comps) {
    if (fit$status != "ok") return(fit)
    fit$sigma <- covariance_slices(row, out$O, p, G, vars, comps)
    if (row$form[["volume"]] == "e") {
      # the common volume comes back in eps[1], the shape as square roots
      fit$scale <- out$eps[1]
      fit$shape <- out$shape^2
    } else {
      fit$scale <- stats::setNames(out$scale, comps)
      fit$shape <- out$shape0
      fit$inner <- inner_iteration(out)
    }
    fit
  },
  mstep_variances = function(out) out$O,
  variance_kind = "covariances",
  one = function(row, x, n, p, vars) {
    lwork <- svd_lwork(p)
    out <- native(row$routines[["one"]], x = x, n = n, p = p, shape = double(p),
                  w = double(lwork), lwork = lwork, mu = double(p), O = double(p * p), hood = 0,
                  rc = 0)
    status <- decode_failure(out$hood, list(SVD_FAILED,
                                            sentinel("big", "exact",
                                                     "the covariance matrix is singular",
                                                     "singular")),
                             not_a_number = FALSE, underflow = NULL)
    fit <- if (status == "ok") {
      list(sigma = matrix(out$O, p, p, dimnames = list(vars, vars)), shape = out$shape^2,
           rcond = out$rc)
    } else list()
    list(out = out, fit = fit, status = status)
  },
  covariance = function(row, par, k, p) par$sigma[, , k],
  prior_parameters = function(row, par, sigma, variances, p, G, vars, comps) {
    par$sigma <- covariance_slices(row, sigma, p, G, vars, comps)
    values <- matrix(vapply(seq_len(G), function(k) {
      eigen(sigma[, , k], symmetric = TRUE, only.values = TRUE)$values
    }, double(p)), p, G)
    volume <- exp(colMeans(log(values)))
    par$scale <- if (row$form[["volume"]] == "e") volume[1] else stats::setNames(volume, comps)
    par$shape <- values[, 1] / volume[1]
    par
  },
  failures = list(
    estep = list(
      sentinel("half_eps", "magnitude", "a covariance matrix is not positive definite", "singular"),
      SVD_FAILED,
      sentinel("minus_big", "exact", "a covariance matrix is too ill-conditioned for 'eps[2]'",
               "singular"),
      sentinel("big", "exact", "a covariance matrix has a volume at or below 'eps[1]'",
               "small_variance")),
    mstep = list(SVD_FAILED)))

# Shapes per component or one orientation for every component (eve, vee,
# vve, evv): covariances lambda_k D_k A_k D_k' passed to the routines as
# volumes, shapes and orientations, which the E-step takes apart from the
# covariances it is given (R/axes.R). At G = 1 every such model is eee,
# whose single-component fit it shares.
AXES <- list(
  name = "axes", words = "volume-shape-orientation", one_routine = "onexxx",
  estep_args = function(row, x, mu, sigmasq, sigma, pro, n, p, G, Gin, z, eps) {
    parts <- axes_decompose(check_Sigma(sigma, row$name, p, G, FALSE), row$name, p, G)
    list(x = x, mu = mu, scale = parts$scale, shape = parts$shape, O = parts$O, pro = pro,
         n = n, p = p, G = Gin, z = z, hood = eps[1])  # a floor on the variances
  },
  mstep_parameters = function(row, fit, out, p, G, vars, comps) {
    axes_fit(fit, out, row, p, G, vars, comps)
  },
  mstep_variances = function(out) axes_sigma(out$scale, out$shape, out$O, out$p, abs(out$G)),
  variance_kind = "covariances",
  one = function(row, x, n, p, vars) ELLIPSOIDAL$one(row, x, n, p, vars),
  covariance = function(row, par, k, p) {
    if (length(dim(par$sigma)) == 3L) par$sigma[, , k] else par$sigma
  },
  prior_parameters = function(row, par, sigma, variances, p, G, vars, comps) par,
  failures = list(
    estep = list(sentinel("big", "exact", "a variance along a component's axes is at or below 'eps'",
                          "small_variance")),
    mstep = list(sentinel("big", "exact",
                          "a component is empty, or the smallest volume or shape ratio is at or below its bound 'eps[1]' or 'eps[2]'",
                          "singular"),
                 sentinel("tiny", "exact", "a scatter matrix is not finite or its eigen decomposition failed",
                          "failure"))))

# The inner iteration of an M-step that iterates itself; the routine
# reports BIG as the change when it made no pass.
inner_iteration <- function(out) {
  list(iterations = out$maxi, change = if (out$maxi == 0L) NA_real_ else out$tol)
}

# One colour, symbol and line type per covariance model, the same in every
# plot (a row's style). The fourteen colours are taken from the qualitative
# palettes of Okabe and Ito and of Paul Tol, which are made for colour-blind
# readers, chosen so that the smallest difference between two of them (CIELAB
# distance) is as large as possible under normal vision and under simulated
# protanopia, deuteranopia and tritanopia (the models of Machado, Oliveira and
# Fernandes, 2009), with no colour too light for a line on white: 25 units
# under normal vision, 13 under the simulations (17 among the ten models that
# came first). Models that are often compared (eee and eei, vvv and vvi, ei
# and vi) lie far apart. The symbols are all different, so that the legend can
# be read without colour.
model_style_of <- function(col, lty, pch) list(col = col, lty = lty, pch = pch)

# A table row. routines default to the name after each prefix; the E-step's
# code may be another (eev and vev share one E-step).
#
# The covariance form: every model constrains the eigen decomposition
# Sigma_k = lambda_k D_k A_k D_k' of the component covariances: the volume
# lambda_k = det(Sigma_k)^(1/p), the shape A_k (diagonal, det 1) and the
# orientation D_k (orthogonal) are each equal across components ("e"),
# varying ("v") or the identity ("i"). The model's name spells them in that
# order; the spherical models name only the volume and the identity ("ei",
# "vi": shape and orientation both the identity).
model_row <- function(name, family, estep_code = name, prior = TRUE, eps, em_stops,
                      parameters, cost, rows_per_variable = FALSE, coordinates,
                      inner = FALSE, volume_shape = FALSE, one_covariance = FALSE, mstep_args,
                      em_args, final_mstep = NULL, failures = family$failures, style) {
  letters <- strsplit(name, "", fixed = TRUE)[[1]]
  if (length(letters) == 2L && letters[2] == "i") letters <- c(letters[1], "i", "i")
  form <- stats::setNames(letters, c("volume", "shape", "orientation"))
  routines <- c(es = paste0("es", estep_code), esn = paste0("esn", estep_code),
                les = paste0("les", estep_code), lesn = paste0("lesn", estep_code),
                ms = paste0("ms", name), msn = paste0("msn", name),
                me = paste0("me", name), men = paste0("men", name),
                lme = paste0("lme", name), lmen = paste0("lmen", name),
                one = family$one_routine)
  if (prior) {
    routines <- c(routines, msp = paste0("msp", name), mspn = paste0("mspn", name),
                  mep = paste0("mep", name), mepn = paste0("mepn", name))
  }
  list(name = name, family = family, routines = routines, eps = eps, em_stops = em_stops,
       form = form, one_covariance = one_covariance,
       parameters = parameters, cost = cost, rows_per_variable = rows_per_variable,
       coordinates = coordinates, inner = inner, volume_shape = volume_shape,
       mstep_args = mstep_args, em_args = em_args, final_mstep = final_mstep,
       failures = failures, style = style)
}

ONE_BOUND <- c(eps = "the variance floor (its sign selects the mode, see ?mstep)")
CONDITIONING_BOUND <- c(eps = "the reciprocal condition number of a covariance factor")
TWO_BOUNDS <- c(volume = "the volume floor", shape = "the shape's conditioning")

# The M-step arguments of the diagonal models without an inner iteration.
diagonal_mstep_args <- function(p, G, eps, tol, maxi, n) {
  list(hood = eps, mu = matrix(0, p, G), sigsq = double(p * G))
}

# A principal-axes row: two bounds (volume, shape ratio) that always stop EM,
# inner passes but for evv, a work array that grows with n, no prior. Their
# covariances follow a linear change of coordinates only as a rotation and
# one global scale does (the orientation is fitted), as eev's and vev's.
axes_row <- function(name, parameters, style, inner = TRUE) {
  model_row(name, AXES, prior = FALSE, eps = AXES_BOUNDS, em_stops = "bounds",
            parameters = parameters, cost = function(p) p * p + 2 * p,
            rows_per_variable = TRUE, coordinates = "global", inner = inner,
            volume_shape = TRUE, style = style,
            mstep_args = function(p, G, eps, tol, maxi, n) {
              c(list(eps = eps), if (inner) list(tol = tol, maxi = maxi),
                list(w = axes_work(n, p, G), hood = 0, mu = matrix(0, p, G), scale = double(G),
                     shape = double(p * G), O = double(p * p * G)))
            },
            em_args = function(n, p, G, noise, lwork) {
              list(w = axes_work(n, p, G), mu = double(p * G), scale = double(G),
                   shape = double(p * G), O = double(p * p * G), pro = double(G + noise))
            })
}
AXES_BOUNDS <- c(volume = "the volume floor", shape = "the smallest shape ratio (min/max)")

MODELS <- list(
  ei = model_row("ei", SPHERICAL, style = model_style_of("#000000", 1, 16),
                 eps = ONE_BOUND,
                 em_stops = c(plain = "positive", noise = "non_negative"),
                 parameters = function(G, p) 1, cost = function(p) p, coordinates = "global",
                 one_covariance = TRUE,
                 mstep_args = function(p, G, eps, tol, maxi, n) {
                   list(hood = eps, mu = matrix(0, p, G), sigsq = double(1L))
                 },
                 em_args = function(n, p, G, noise, lwork) {
                   list(w = double(n * G), mu = double(p), pro = double(G + noise))
                 },
                 final_mstep = function(...) floored_final_mstep(...)),
  vi = model_row("vi", SPHERICAL, style = model_style_of("#E69F00", 2, 17),
                 eps = ONE_BOUND, em_stops = c(plain = "positive", noise = "positive"),
                 parameters = function(G, p) G, cost = function(p) p, coordinates = "global",
                 mstep_args = function(p, G, eps, tol, maxi, n) {
                   list(hood = eps, mu = matrix(0, p, G), sigsq = double(G))
                 },
                 em_args = function(n, p, G, noise, lwork) list(w = double(n * G), mu = double(p))),
  eee = model_row("eee", ELLIPSOIDAL, style = model_style_of("#332288", 1, 15),
                  eps = CONDITIONING_BOUND,
                  em_stops = c(plain = "non_negative", noise = "non_negative"),
                  parameters = function(G, p) p * (p + 1) / 2, cost = function(p) p * p,
                  rows_per_variable = TRUE, coordinates = "column", one_covariance = TRUE,
                  mstep_args = function(p, G, eps, tol, maxi, n) {
                    list(eps = eps, w = double(p), hood = 0, mu = matrix(0, p, G),
                         sigma = double(p * p))
                  },
                  em_args = function(n, p, G, noise, lwork) {
                    list(mu = double(p * G), sigma = double(p * p), pro = double(G + noise),
                         w = double(p))
                  }),
  vvv = model_row("vvv", ELLIPSOIDAL, style = model_style_of("#D55E00", 2, 1),
                  eps = CONDITIONING_BOUND,
                  em_stops = c(plain = "positive", noise = "non_negative"),
                  parameters = function(G, p) G * p * (p + 1) / 2, cost = function(p) p * p + p,
                  rows_per_variable = TRUE, coordinates = "column",
                  mstep_args = function(p, G, eps, tol, maxi, n) {
                    list(eps = eps, w = double(p), hood = 0, mu = matrix(0, p, G),
                         sigma = double(p * p * G))
                  },
                  em_args = function(n, p, G, noise, lwork) {
                    list(dens = double(n * G), mk = double(p), U = double(p * p), w = double(p))
                  }),
  eev = model_row("eev", ORIENTATION, style = model_style_of("#009E73", 4, 2),
                  estep_code = "xev", eps = TWO_BOUNDS, em_stops = "bounds",
                  parameters = function(G, p) 1 + (p - 1) + G * p * (p - 1) / 2,
                  cost = function(p) 2 * p * p, rows_per_variable = TRUE, coordinates = "global",
                  volume_shape = TRUE,
                  failures = list(
                    estep = ORIENTATION$failures$estep,
                    mstep = list(SVD_FAILED,
                                 sentinel("big", "exact", "the scatter is singular or the volume is at or below 'eps[1]'",
                                          "singular"),
                                 sentinel("minus_big", "exact", "the shape is too ill-conditioned for 'eps[2]'",
                                          "singular"))),
                  mstep_args = function(p, G, eps, tol, maxi, n) {
                    lwork <- svd_lwork(p)
                    list(eps = eps, shape = double(p), s = double(p), w = double(max(lwork, p)),
                         lwork = lwork, hood = 0, mu = matrix(0, p, G), O = double(p * p * G))
                  },
                  em_args = function(n, p, G, noise, lwork) {
                    list(mu = double(p * G), O = double(p * p * G), pro = double(G + noise),
                         shape = double(p), s = double(p), w = double(max(lwork, p)),
                         lwork = lwork)
                  }),
  vev = model_row("vev", ORIENTATION, style = model_style_of("#CC79A7", 5, 0),
                  estep_code = "xev", eps = TWO_BOUNDS, em_stops = "bounds",
                  parameters = function(G, p) G + (p - 1) + G * p * (p - 1) / 2,
                  cost = function(p) 2 * p * p, rows_per_variable = TRUE, coordinates = "global",
                  inner = TRUE, volume_shape = TRUE,
                  failures = list(
                    estep = ORIENTATION$failures$estep,
                    mstep = list(SVD_FAILED,
                                 sentinel("minus_big", "exact", "the scatter is singular, a volume is at or below 'eps[1]' or the shape is too ill-conditioned for 'eps[2]'",
                                          "singular"))),
                  mstep_args = function(p, G, eps, tol, maxi, n) {
                    lwork <- svd_lwork(p)
                    list(eps = eps, tol = tol, maxi = maxi, scale = double(G), shape = double(p),
                         shape0 = double(p), omega = double(p * G),
                         w = double(max(lwork, 2L * p, G)), lwork = lwork, hood = 0,
                         mu = matrix(0, p, G), O = double(p * p * G))
                  },
                  em_args = function(n, p, G, noise, lwork) {
                    list(mu = double(p * G), O = double(p * p * G), pro = double(G + noise),
                         scale = double(G), shape = double(p), shape0 = double(p),
                         omega = double(p * G), w = double(max(lwork, 2L * p, G)), lwork = lwork)
                  }),
  eei = model_row("eei", DIAGONAL, style = model_style_of("#33BBEE", 3, 18),
                  eps = ONE_BOUND, em_stops = c(plain = "positive", noise = "positive"),
                  parameters = function(G, p) p, cost = function(p) p, coordinates = "column",
                  mstep_args = diagonal_mstep_args,
                  em_args = function(n, p, G, noise, lwork) {
                    list(mu = double(p * G), sigsq = double(p * G), pro = double(G + noise))
                  }),
  vei = model_row("vei", DIAGONAL, style = model_style_of("#666633", 6, 5),
                  eps = ONE_BOUND, em_stops = c(plain = "positive", noise = "positive"),
                  parameters = function(G, p) G + p - 1, cost = function(p) p,
                  coordinates = "column", inner = TRUE, volume_shape = TRUE,
                  mstep_args = function(p, G, eps, tol, maxi, n) {
                    list(hood = eps, tol = tol, maxi = maxi, scale = double(G), shape = double(p),
                         mu = matrix(0, p, G), sigsq = double(p * G))
                  },
                  em_args = function(n, p, G, noise, lwork) {
                    list(scale = double(G), shape = double(p), mu = double(p * G),
                         sigsq = double(p * G), pro = double(G + noise))
                  }),
  evi = model_row("evi", DIAGONAL, style = model_style_of("#AA3377", 1, 6),
                  eps = ONE_BOUND, em_stops = c(plain = "positive", noise = "positive"),
                  parameters = function(G, p) 1 + G * (p - 1), cost = function(p) p,
                  coordinates = "column", mstep_args = diagonal_mstep_args,
                  em_args = function(n, p, G, noise, lwork) {
                    list(mu = double(p * G), sigsq = double(p * G), pro = double(G + noise))
                  }),
  vvi = model_row("vvi", DIAGONAL, style = model_style_of("#663333", 4, 8),
                  eps = ONE_BOUND, em_stops = c(plain = "positive", noise = "positive"),
                  parameters = function(G, p) G * p, cost = function(p) p, coordinates = "column",
                  mstep_args = diagonal_mstep_args,
                  em_args = function(n, p, G, noise, lwork) {
                    list(mu = double(p * G), sigsq = double(p * G), pro = double(G + noise))
                  }),
  eve = axes_row("eve", style = model_style_of("#0072B2", 2, 3),
                 parameters = function(G, p) 1 + G * (p - 1) + p * (p - 1) / 2),
  vee = axes_row("vee", style = model_style_of("#999933", 3, 4),
                 parameters = function(G, p) G + (p - 1) + p * (p - 1) / 2),
  vve = axes_row("vve", style = model_style_of("#8C510A", 5, 25),
                 parameters = function(G, p) G + G * (p - 1) + p * (p - 1) / 2),
  evv = axes_row("evv", style = model_style_of("#225555", 6, 7),
                 parameters = function(G, p) 1 + G * (p - 1) + G * p * (p - 1) / 2,
                 inner = FALSE)
)

# The names of the models, in the order zor() tries them by default.
MODEL_NAMES <- names(MODELS)

model_info <- function(model) {
  row <- MODELS[[model]]
  if (is.null(row)) stop(sprintf("internal error: unknown covariance model '%s'", model))
  row
}

# The name of a model's routine: kind is "es", "ms", "me" or a prior kind
# ("msp", "mep"); with noise the routine of the noise variant, in log space
# the log-space one ("les", "lme").
model_routine <- function(model, kind, noise = FALSE, log_space = FALSE) {
  key <- paste0(if (log_space) "l", kind, if (noise) "n")
  name <- model_info(model)$routines[key]
  if (is.na(name)) stop(sprintf("internal error: model '%s' has no routine '%s'", model, key))
  unname(name)
}

# TRUE when the EM routine left its loop because the model degenerated: each
# routine returns its degeneracy measure in eps, which then lies at or below
# the bound that was passed. em_stops names the eps values that select the
# mode which stops on degeneracy: "positive" (eps > 0) or "non_negative"
# (eps >= 0), for the plain and the noise routine; "bounds": two bounds
# (negative ones read as 0) that always stop, where a failed decomposition
# returns +-BIG in eps[1].
em_degenerate <- function(model, noise, eps_in, eps_out) {
  rule <- model_info(model)$em_stops
  if (identical(rule, "bounds")) {
    bound <- pmax(eps_in, 0)
    return(abs(eps_out[1]) == BIG || eps_out[1] <= bound[1] || eps_out[2] <= bound[2])
  }
  stops <- switch(rule[[if (noise) "noise" else "plain"]],
                  positive = eps_in > 0, non_negative = eps_in >= 0)
  stops && eps_out <= eps_in
}

# The default eps: machine epsilon for each bound.
default_eps <- function(model) rep(.Machine$double.eps, length(model_info(model)$eps))

# The status an E-step's or M-step's log-likelihood means for the model.
hood_status <- function(hood, model, step) {
  decode_failure(hood, model_info(model)$failures[[step]])
}

# The rounding checks on a fit's variances or covariance matrices.
variances_status <- function(row, values, x) {
  if (row$family$variance_kind == "variances") variance_status(values, x) else
    covariance_status(values, x)
}

# The models whose M-step iterates itself.
inner_models <- function() MODEL_NAMES[vapply(MODELS, `[[`, NA, "inner")]

# The models fitted in the coordinates of a scale per column.
column_scaled <- function(model) identical(model_info(model)$coordinates, "column")

# Free covariance parameters of a model with G components in p dimensions.
covariance_parameters <- function(model, G, p) model_info(model)$parameters(G, p)

# Relative cost of one EM iteration of G components in p dimensions.
fit_cost <- function(model, G, p) G * model_info(model)$cost(p)

# TRUE when the model needs at least as many observations as variables.
needs_rows <- function(model, n, p) model_info(model)$rows_per_variable && n < p

# The covariance matrix of component k of a fit, whatever the model.
component_covariance <- function(fit, k, p) {
  row <- model_info(fit$model)
  matrix(row$family$covariance(row, fit$parameters, k, p), p, p)
}

# The covariance form of a model (see model_row()).
covariance_form <- function(model) model_info(model)$form

# The agglomeration models, one row each: the criteria hc() merges by and
# classlik() replays (the first four are the criteria of the EM models of
# the same names; efv and vfv, a fixed shape with equal or varying volume,
# are agglomeration only). A row gives
#   controls     which of alpha, beta and the fixed shape the model takes
#   svd          TRUE when its routines decompose (and report failures in
#                nd, info)
#   scatter      TRUE when hc reports the pooled scatter (log-determinant
#                and trace) after each merge instead of merge costs
#   width        columns of the data the routine may use as work space
#   pairs        storage for the pair costs, from ng groups and ns stages
#   hc_args(ctl, p, lwork)   the agglomeration's arguments after the common
#                ones (x n p ic ng ns) and before nd, d (scatter rows: all)
#   lik_args(ctl, p, svd)    the classification log-likelihood's arguments
#                after the common ones and before nsize, loglik
agglomeration_row <- function(name, controls = character(0), svd = FALSE, scatter = FALSE,
                              width = function(p) max(p, 2L),
                              pairs = function(ng, ns) max(ng * (ng - 1) / 2, 3 * ns),
                              hc_args, lik_args) {
  list(name = name, controls = controls, svd = svd, scatter = scatter, width = width,
       pairs = pairs, hc_args = hc_args, lik_args = lik_args,
       routines = c(hc = paste0("hc", name), lik = paste0("lik", name)))
}

# The work space of the agglomerations that decompose a fixed-shape scatter.
fixed_shape_work <- function(p, lwork) {
  list(v = double(p), work = double(lwork), us = double(p * p), ut = double(p * p),
       uw = double(p * p), uc = double(p * p))
}

AGGLOMERATIONS <- list(
  ei = agglomeration_row("ei", hc_args = function(ctl, p, lwork) list(v = double(p)),
                         lik_args = function(ctl, p, svd) list(v = double(p))),
  vi = agglomeration_row("vi", controls = "alpha",
                         hc_args = function(ctl, p, lwork) list(alpha = ctl$alpha, v = double(p)),
                         lik_args = function(ctl, p, svd) list(alpha = ctl$alpha, v = double(p))),
  eee = agglomeration_row("eee", scatter = TRUE, width = function(p) 2L,
                          hc_args = function(ctl, p, lwork, ns) {
                            list(io = integer(ns), jo = integer(ns), v = double(max(p, 2L)),
                                 s = double(max(p * p, 2L)), ut = double(p * p),
                                 u = double(p * p))
                          },
                          lik_args = function(ctl, p, svd) list(v = double(p), u = double(p * p))),
  vvv = agglomeration_row("vvv", controls = c("alpha", "beta"), width = function(p) p + 1L,
                          hc_args = function(ctl, p, lwork) {
                            list(alpha = ctl$alpha, beta = ctl$beta, v = double(p),
                                 ut = double(p * p), uw = double(p * p), uc = double(p * p))
                          },
                          lik_args = function(ctl, p, svd) {
                            list(alpha = ctl$alpha, v = double(p), u = double(p * p))
                          }),
  efv = agglomeration_row("efv", controls = "shape", svd = TRUE,
                          pairs = function(ng, ns) max(ng * (ng + 1) / 2, 3 * ns),
                          hc_args = function(ctl, p, lwork) {
                            c(list(lwork = lwork, shape = ctl$shape), fixed_shape_work(p, lwork))
                          },
                          lik_args = function(ctl, p, svd) c(list(shape = ctl$shape), svd)),
  vfv = agglomeration_row("vfv", controls = c("alpha", "shape"), svd = TRUE,
                          pairs = function(ng, ns) max(ng * (ng + 1) / 2, 3 * ns),
                          hc_args = function(ctl, p, lwork) {
                            c(list(lwork = lwork, alpha = ctl$alpha, shape = ctl$shape),
                              fixed_shape_work(p, lwork))
                          },
                          lik_args = function(ctl, p, svd) {
                            c(list(alpha = ctl$alpha, shape = ctl$shape), svd)
                          })
)

HC_MODELS <- names(AGGLOMERATIONS)

agglomeration_info <- function(model) {
  row <- AGGLOMERATIONS[[model]]
  if (is.null(row)) stop(sprintf("internal error: unknown agglomeration model '%s'", model))
  row
}
