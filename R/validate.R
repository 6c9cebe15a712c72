# Argument checks shared by the interface functions. Each stops with a message
# that names the argument and says what was expected, before any compiled
# code sees the value.

fail <- function(...) stop(zor_error_condition(sprintf(...)))

is_whole <- function(v) is.numeric(v) && all(is.finite(v)) && all(v == round(v))

check_data <- function(x, arg = "x", min_rows = 1L) {
  if (is.data.frame(x)) {
    # as.matrix() of a data frame without columns is a logical matrix
    if (!ncol(x)) {
      fail("'%s' is a data frame without columns; it needs at least %d row%s and one numeric column",
           arg, min_rows, if (min_rows == 1L) "" else "s")
    }
    numeric_cols <- vapply(x, is.numeric, logical(1))
    if (!all(numeric_cols)) {
      fail("'%s' must have numeric columns only (column %s is not numeric)", arg,
           sQuote(names(x)[!numeric_cols][1]))
    }
    # as.matrix() makes a data frame without rows a logical matrix
    x <- if (nrow(x)) as.matrix(x) else
      matrix(numeric(0), 0L, ncol(x), dimnames = list(NULL, names(x)))
  }
  if (is.numeric(x) && is.null(dim(x))) {
    x <- matrix(x, ncol = 1L, dimnames = list(names(x), NULL))
  }
  if (!is.matrix(x) || !is.numeric(x)) {
    fail("'%s' must be a numeric matrix or data frame", arg)
  }
  if (nrow(x) < min_rows || ncol(x) < 1L) {
    fail("'%s' must have at least %d row%s and one column", arg, min_rows,
         if (min_rows == 1L) "" else "s")
  }
  if (!all(is.finite(x))) {
    fail("'%s' must not contain missing, NaN or infinite values", arg)
  }
  storage.mode(x) <- "double"
  x
}

# Variable names that identify the columns: predict() matches new data to a
# fit by them, so a duplicated, missing or empty name would pick the wrong
# column or none.
usable_names <- function(names) {
  !is.null(names) && !anyNA(names) && all(nzchar(names)) && !anyDuplicated(names)
}

# The names zor() gives the variables: those of the data, "x<j>" for a
# column without one (all of them for a matrix without column names);
# duplicated names are refused.
variable_names <- function(names, p) {
  if (is.null(names)) return(paste0("x", seq_len(p)))
  unnamed <- is.na(names) | !nzchar(names)
  names[unnamed] <- paste0("x", which(unnamed))
  twice <- names[duplicated(names)]
  if (length(twice)) {
    fail("the columns of 'x' need distinct names (%s is used by columns %s): predictions match new data to the fit by them",
         sQuote(twice[1], FALSE), paste(which(names == twice[1]), collapse = " and "))
  }
  names
}

check_model <- function(model, models, what) {
  if (!is.character(model) || length(model) != 1L || is.na(model) ||
      !(model %in% models)) {
    fail("'model' must be one of %s for %s", paste0("\"", models, "\"", collapse = ", "),
         what)
  }
  model
}

check_flag <- function(value, arg) {
  if (!is.logical(value) || length(value) != 1L || is.na(value)) {
    fail("'%s' must be TRUE or FALSE", arg)
  }
  value
}

# A number (or a vector of `len` numbers) with an optional sign condition.
check_number <- function(value, arg, len = 1L, lower = -Inf, strict = FALSE) {
  if (!is.numeric(value) || length(value) != len || !all(is.finite(value))) {
    fail("'%s' must be %s", arg,
         if (len == 1L) "a finite number" else sprintf("a vector of %d finite numbers", len))
  }
  if (strict && any(value <= lower)) {
    fail("'%s' must be greater than %s", arg, format(lower))
  }
  if (!strict && any(value < lower)) {
    fail("'%s' must not be less than %s", arg, format(lower))
  }
  as.double(value)
}

check_count <- function(value, arg, len = 1L, lower = 0L, upper = .Machine$integer.max) {
  if (!is_whole(value) || length(value) != len || any(value < lower) || any(value > upper)) {
    fail("'%s' must be %s between %s and %s", arg,
         if (len == 1L) "a whole number" else sprintf("%d whole numbers", len),
         format(lower), format(upper))
  }
  as.integer(value)
}

# NULL (no noise component) or the positive density of the noise component.
check_noise <- function(vinv) {
  if (is.null(vinv)) return(NULL)
  check_number(vinv, "vinv", lower = 0, strict = TRUE)
}

# Conditional probabilities (or weights): n rows, G Gaussian columns plus one
# noise column when there is noise; non-negative, and every Gaussian column
# with positive total weight so that its mean is defined.
check_z <- function(z, n, noise, arg = "z") {
  if (is.data.frame(z)) z <- as.matrix(z)
  if (!is.matrix(z) || !is.numeric(z)) fail("'%s' must be a numeric matrix", arg)
  if (nrow(z) != n) {
    fail("'%s' must have one row per observation (%d), not %d", arg, n, nrow(z))
  }
  G <- ncol(z) - noise
  if (G < 1L) {
    fail("'%s' must have at least one column per component%s", arg,
         if (noise) " plus the noise column" else "")
  }
  if (!all(is.finite(z))) fail("'%s' must not contain missing, NaN or infinite values", arg)
  if (any(z < 0)) fail("'%s' must not contain negative values", arg)
  empty <- which(colSums(z[, seq_len(G), drop = FALSE]) <= 0)
  if (length(empty)) {
    fail("column %d of '%s' has zero total weight: every component needs some observations",
         empty[1], arg)
  }
  storage.mode(z) <- "double"
  z
}

check_mu <- function(mu, p, G = NULL) {
  if (is.numeric(mu) && is.null(dim(mu)) && (p == 1L || identical(G, 1L))) {
    mu <- if (p == 1L) matrix(mu, nrow = 1L) else matrix(mu, ncol = 1L)
  }
  if (!is.matrix(mu) || !is.numeric(mu)) {
    fail("'mu' must be a numeric matrix with one column per component")
  }
  if (nrow(mu) != p) {
    fail("'mu' must have one row per variable of 'x' (%d), not %d", p, nrow(mu))
  }
  if (!is.null(G) && ncol(mu) != G) {
    fail("'mu' must have %d columns, one per component", G)
  }
  if (ncol(mu) < 1L) fail("'mu' must have at least one column")
  if (!all(is.finite(mu))) fail("'mu' must not contain missing, NaN or infinite values")
  storage.mode(mu) <- "double"
  mu
}

# Mixing proportions: G values (G + 1 with noise, the last being the noise
# proportion), non-negative, summing to 1.
check_pro <- function(pro, G, noise) {
  len <- G + noise
  if (!is.numeric(pro) || length(pro) != len) {
    fail("'pro' must be a vector of %d proportions%s", len,
         if (noise) " (the last one for the noise component)" else "")
  }
  if (!all(is.finite(pro)) || any(pro < 0)) {
    fail("'pro' must contain non-negative finite values")
  }
  if (abs(sum(pro) - 1) > 1e-6) fail("'pro' must sum to 1")
  as.double(pro)
}

# Spherical variances: one for a model whose components share one, else G;
# positive.
check_sigmasq <- function(sigmasq, model, G, one) {
  len <- if (one) 1L else G
  if (!is.numeric(sigmasq) || length(sigmasq) != len || !all(is.finite(sigmasq)) ||
      any(sigmasq <= 0)) {
    fail("'sigmasq' must be %s for model \"%s\"",
         if (len == 1L) "one positive variance" else sprintf("%d positive variances", len), model)
  }
  as.double(sigmasq)
}

is_symmetric_slice <- function(s) {
  s <- as.matrix(s)
  isTRUE(all.equal(s, t(s), tolerance = 1e-10, check.attributes = FALSE))
}

# Covariance matrices: p by p for a model whose components share one, p by
# p by G otherwise; finite and symmetric (the routines read one triangle
# only).
check_Sigma <- function(sigma, model, p, G, one) {
  slices <- if (one) 1L else G
  if (is.matrix(sigma) && slices == 1L) sigma <- array(sigma, c(dim(sigma), 1L))
  shape_text <- if (one) sprintf("a %d by %d matrix", p, p) else
    sprintf("a %d by %d by %d array", p, p, G)
  if (!is.numeric(sigma) || length(dim(sigma)) != 3L ||
      !identical(as.integer(dim(sigma)), c(p, p, slices))) {
    fail("'sigma' must be %s for model \"%s\"", shape_text, model)
  }
  if (!all(is.finite(sigma))) fail("'sigma' must not contain missing, NaN or infinite values")
  for (k in seq_len(slices)) {
    if (!is_symmetric_slice(matrix(sigma[, , k], p, p))) {
      fail("'sigma' must be symmetric (slice %d is not)", k)
    }
  }
  storage.mode(sigma) <- "double"
  sigma
}

# A partition of the n observations into groups, renumbered by first
# appearance (the first observation is in group 1, and each new group takes
# the next label). Returns the labels and the original group names.
check_partition <- function(partition, n, arg = "partition") {
  if (is.null(partition)) {
    return(list(ic = seq_len(n), groups = seq_len(n)))
  }
  if (is.factor(partition)) partition <- as.character(partition)
  if (!(is.numeric(partition) || is.character(partition)) || length(partition) != n) {
    fail("'%s' must be a vector of %d group labels, one per observation", arg, n)
  }
  if (anyNA(partition)) fail("'%s' must not contain missing labels", arg)
  groups <- unique(partition)
  list(ic = match(partition, groups), groups = groups)
}

dimnames_of <- function(x) {
  list(rows = rownames(x), cols = colnames(x))
}
