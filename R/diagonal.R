# The axis-aligned (diagonal) covariance models: each component's covariance
# is diagonal, lambda_k A_k with det A_k = 1. eei: lambda and A common; vei:
# lambda_k per component, A common; evi: lambda common, A_k per component;
# vvi: any diagonal per component. Their variances travel as 'sigmasq', a p
# by G matrix (one column of variances per component).

# 'sigmasq' of a diagonal model: p positive variances shared by every
# component, or a p by G matrix of them.
check_diagonal_sigmasq <- function(sigmasq, p, G) {
  ok <- is.numeric(sigmasq) && all(is.finite(sigmasq)) && all(sigmasq > 0)
  if (ok && length(sigmasq) == p && (is.null(dim(sigmasq)) || G == 1L)) {
    return(matrix(as.double(sigmasq), p, G))
  }
  if (!ok || !identical(as.integer(dim(sigmasq)), c(as.integer(p), as.integer(G)))) {
    fail("'sigmasq' must be %d positive variances or a %d by %d matrix of them (one column per component) for a diagonal model",
         p, p, G)
  }
  matrix(as.double(sigmasq), p, G)
}
