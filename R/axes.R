# The principal-axes covariance models: Sigma_k = lambda_k D_k A_k D_k' with
# the volume lambda_k, the shape A_k (diagonal, det 1) and the orientation D_k
# (orthogonal). eve: lambda and D common, A_k per component; vee: lambda_k per
# component, A and D common; vve: lambda_k and A_k per component, D common;
# evv: lambda common, A_k and D_k per component. The routines take and
# return the volumes (G), shapes (p by G) and orientations (p by p by G);
# a fit carries its covariances as 'sigma' (p by p by G), as the other full
# models do, and the three parts beside them.

# The work array of the M-steps and EM routines (zor.h).
axes_work <- function(n, p, G) {
  double(p * p * (2 * G + 3) + p * (G + 266) + 2 * G + 8)
}

# Covariances lambda_k D_k diag(A_k) D_k' from the routines' parts.
axes_sigma <- function(scale, shape, O, p, G) {
  O <- array(O, c(p, p, G))
  shape <- matrix(shape, p, G)
  array(vapply(seq_len(G), function(k) {
    D <- matrix(O[, , k], p, p)
    scale[k] * (D %*% (shape[, k] * t(D)))
  }, numeric(p * p)), c(p, p, G))
}

# The parts of covariances (p by p by G) in the model's form: with a
# varying orientation (evv) each component's eigenvectors; the others one
# set of axes for every component,
# the eigenvectors of sum_k k Sigma_k (covariances that share their
# eigenvectors share them with any such combination, and distinct weights
# keep equal eigenvalues of one component from leaving the axes undecided),
# the variances along them diag(D' Sigma_k D). A variance that is not
# positive makes every part of its component NaN, which the E-steps report.
axes_decompose <- function(sigma, model, p, G) {
  sigma <- array(sigma, c(p, p, G))
  if (covariance_form(model)[["orientation"]] == "v") {
    parts <- lapply(seq_len(G), function(k) eigen(matrix(sigma[, , k], p, p), symmetric = TRUE))
    O <- array(unlist(lapply(parts, `[[`, "vectors")), c(p, p, G))
    values <- matrix(vapply(parts, `[[`, numeric(p), "values"), p, G)
  } else {
    pooled <- matrix(0, p, p)
    for (k in seq_len(G)) pooled <- pooled + k * matrix(sigma[, , k], p, p)
    D <- eigen(pooled, symmetric = TRUE)$vectors
    O <- array(D, c(p, p, G))
    values <- matrix(vapply(seq_len(G), function(k) {
      diag(crossprod(D, matrix(sigma[, , k], p, p) %*% D))
    }, numeric(p)), p, G)
  }
  values[!(values > 0)] <- NaN
  scale <- exp(colMeans(log(values)))
  list(scale = scale, shape = sweep(values, 2L, scale, "/"), O = O)
}

# The routine's outputs of a principal-axes M-step in the shapes of mstep():
# sigma (p by p by G), volumes, shapes, orientations, and the inner passes.
axes_fit <- function(fit, out, row, p, G, vars, comps) {
  if (fit$status != "ok") return(fit)
  axes <- paste0("axis", seq_len(p))
  fit$sigma <- array(axes_sigma(out$scale, out$shape, out$O, p, G), c(p, p, G),
                     dimnames = list(vars, vars, comps))
  fit$scale <- stats::setNames(out$scale, comps)
  fit$shape <- matrix(out$shape, p, G, dimnames = list(axes, comps))
  fit$orientation <- array(out$O, c(p, p, G), dimnames = list(vars, axes, comps))
  if (row$inner) fit$inner <- inner_iteration(out)
  fit
}
