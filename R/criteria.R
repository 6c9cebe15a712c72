# Model choice: the number of free parameters of a fit, BIC, ICL, and the
# checks on what the data can support.

CRITERIA <- c("BIC", "ICL")

# Number of free parameters of a G-component mixture in p dimensions: the
# means, the proportions and the covariance parameters that the model's
# constraints leave free. A shape has p - 1 free values (determinant one),
# an orientation p(p - 1)/2. Estimated proportions have G - 1 free values,
# one more with a noise component (whose density is fixed by the data
# region); equal proportions have none, with noise too, where all G + 1
# proportions, the noise one included, are 1 / (G + 1).
mixture_parameters <- function(model, G, p, noise = FALSE, equal_pro = FALSE) {
  covariance <- covariance_parameters(model, G, p)
  proportions <- if (equal_pro) 0 else G - 1 + noise
  G * p + proportions + covariance
}

# BIC = 2 log L - k log n, larger is better.
bic_value <- function(loglik, k, n) 2 * loglik - k * log(n)

# ICL adds to BIC twice the log-likelihood of the hard classification
# relative to the soft one: twice the sum over observations of the log of
# the largest conditional probability (noise included), never positive. The
# probabilities are those of the E-step at the fitted parameters, so that
# log f(x_i) + log max_k z_ik is the log of the largest term pro_k f_k(x_i).
icl_value <- function(bic, z) {
  # each row's largest value picked by its column: apply() over a million
  # rows would cost more than a short EM fit
  largest <- z[cbind(seq_len(nrow(z)), max.col(z, ties.method = "first"))]
  bic + 2 * sum(log(largest))
}

check_criterion <- function(criterion) {
  if (identical(criterion, CRITERIA)) return("BIC")
  if (!is.character(criterion) || length(criterion) != 1L || is.na(criterion) ||
      !(toupper(criterion) %in% CRITERIA)) {
    fail("'criterion' must be \"BIC\" or \"ICL\"")
  }
  toupper(criterion)
}

# Two values of a criterion are equal when they differ by at most this
# fraction of the larger magnitude (the default tolerance of all.equal()):
# models that are one model on the data (on one variable ei, eee, eev, eei
# and evi all have one variance) reach BICs that differ in their last bits,
# and EM itself stops at a relative change of 1e-5, so differences this
# small say nothing about the data.
CRITERION_TIE <- sqrt(.Machine$double.eps)

# Free parameters of every cell of a criterion table (G by models).
mixture_parameter_table <- function(models, G, p, noise = FALSE, equal_pro = FALSE) {
  matrix(vapply(models, function(m) mixture_parameters(m, G, p, noise, equal_pro),
                numeric(length(G))),
         length(G), length(models), dimnames = list(G, models))
}

# The cell (row, column) chosen from a criterion table: among the values
# equal to the largest (CRITERION_TIE), the one with the fewest free
# parameters k (a table of the same shape), then the first in column-major
# order (the table's order of models, then the smaller G).
best_cell <- function(table, k = NULL) {
  top <- max(table, na.rm = TRUE)
  tied <- which(!is.na(table) & table >= top - CRITERION_TIE * abs(top))
  if (!is.null(k)) tied <- tied[order(k[tied], tied)]
  arrayInd(tied[1], dim(table))
}

# Warns when G > 1 was asked for and every such fit failed, so that the
# one-component result does not pass for a choice: the warning's class and
# text are those of the first failed fit (in the table's order).
warn_only_one_component <- function(fitted, G) {
  several <- G > 1L
  if (!any(several) || any(!is.na(fitted$bic[several, ]))) return(invisible())
  reasons <- fitted$reason[several, , drop = FALSE]
  causes <- fitted$cause[several, , drop = FALSE]
  first <- which(nzchar(reasons))[1]
  if (is.na(first)) first <- 1L
  cell <- arrayInd(first, dim(reasons))
  cause <- sub("^zor_", "", causes[first])
  if (!is_cause(cause)) cause <- "failure"
  zor_warn(cause, sprintf("zor: every fit with more than one component failed, so the result has one component; the first, model %s with G = %s: %s",
                          colnames(reasons)[cell[2]], rownames(reasons)[cell[1]], reasons[first]))
}

# A component needs at least two observations to have a spread of its own,
# and a model whose orientation varies (D_k per component) needs at least
# as many members in each component as there are variables: D_k holds the
# eigenvectors of the component's own scatter, which with m members has
# rank at most m - 1, so with m < p its null space has two or more
# dimensions, any basis of it serves as trailing eigenvectors, and the
# likelihood and the criterion rest on that arbitrary choice (the shape or
# volume shared with the other components keeps the fit finite, so nothing
# else reveals it). The members are counted as the sum of the component's
# column of z, rounded. Warns when the chosen fit has more components than
# either allows.
warn_unsupported <- function(G, n, model, z, p) {
  if (G > n / 2) {
    zor_warn("too_many_components",
             sprintf(paste0("zor: the chosen fit has %d components for %d observations; ",
                            "with fewer than two observations per component the spreads ",
                            "cannot be estimated from each component's own members and the ",
                            "choice is not reliable (try a smaller 'G' or more data)"), G, n))
    return(invisible())
  }
  if (G < 2L || p < 2L || covariance_form(model)[["orientation"]] != "v") return(invisible())
  members <- colSums(z[, seq_len(G), drop = FALSE])
  if (min(members) >= p - 0.5) return(invisible())
  k <- which.min(members)
  zor_warn("too_many_components",
           sprintf(paste0("zor: in the chosen fit (model %s, %d components) component %d has ",
                          "%.3g members for %d variables; its orientation is not determined ",
                          "by its members and the choice is not reliable (try a smaller 'G', ",
                          "a model of equal orientation, or more data)"),
                   model, G, k, members[k], p))
}

# The reason of a fit for people, from the causes of its conditions; an
# error, which has no cause of its own, gives its message.
fit_reason <- function(conditions) {
  texts <- vapply(conditions, function(condition) {
    if (is_cause(condition$cause)) cause_reason(condition$cause) else condition$message
  }, "")
  paste(unique(texts), collapse = "; ")
}

# The conditions of one fit, one row each.
condition_table <- function(model, G, conditions) {
  data.frame(model = rep(model, length(conditions)), G = rep(as.integer(G), length(conditions)),
             class = vapply(conditions, `[[`, "", "class"),
             message = vapply(conditions, `[[`, "", "message"), stringsAsFactors = FALSE)
}
