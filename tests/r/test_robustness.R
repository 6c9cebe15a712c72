# Hostile arguments through .Fortran, as an R user could pass them: no
# observations, no components, one variable, NaN and infinite data, labels
# and merge sequences of any content. Every call must return (no R error
# from an illegal BLAS/LAPACK argument, no hang) with the documented result.
# tests/valgrind/run.sh runs this script under memcheck too.
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args)) args[1] else "build/libzor.so"
dyn.load(lib)

TINY <- .Machine$double.xmin
BIG <- .Machine$double.xmax

# Runs a .Fortran call and fails with the routine's name if R signals an error.
# NAOK lets NaN and infinities through, as a caller asking for it gets them.
# (The dot keeps an argument named n from partially matching the name.)
call <- function(.routine, ...) {
  tryCatch(.Fortran(.routine, ..., NAOK = TRUE),
           error = function(e) stop(.routine, ": ", conditionMessage(e)))
}

# zorvol_ without observations: every range is -Inf, no LAPACK error.
for (p in c(1L, 3L)) {
  lwork <- 1L + 6L * p + 2L * p^2
  r <- call("zorvol", x = double(0), n = 0L, p = p, v = double(p), A = double(p * p),
            S = double(p * p), w = double(lwork), lwork = as.integer(lwork),
            iwork = integer(6 * p + 3), liwork = as.integer(6 * p + 3), info = -1L)
  stopifnot(r$info == 0L, all(r$v == -Inf))
}

# A NaN or an infinity in the data reaches the singular value decomposition
# of the single-component fit and of the eev M-step: reported as a failed
# decomposition (TINY), where LAPACK itself would never return.
for (bad in c(NaN, Inf)) {
  p <- 4L
  r <- call("onexev", x = c(bad, 0, 0, 0), n = 1L, p = p, shape = double(p),
            w = double(5 * p), lwork = 5L * p, mu = double(p), O = double(p * p),
            hood = 0, rc = -1)
  stopifnot(r$hood == TINY, r$rc == -1)
  p <- 3L
  r <- call("mseev", x = c(bad, 0, 0), z = 1, n = 1L, p = p, G = 1L, eps = c(0, 0),
            shape = double(p), s = double(p), w = double(5 * p), lwork = 5L * p, hood = 0,
            mu = double(p), O = double(p * p), pro = 0)
  stopifnot(r$hood == TINY)
}

# Fixed-shape agglomeration with a NaN observation: the decomposition is
# reported as not converged (nd = its code, a message through intpr), not as
# an illegal argument of LAPACK's internal scaling.
x <- cbind(c(1, 2, 3, NaN, 5, 0, 1), c(2, 0, 1, 4, 2, 1, 0), c(0, 3, 1, 2, 2, 5, 1),
           c(1, 1, 0, 3, 4, 2, 2))
p <- 4L
r <- call("hcefv", x = x, n = 7L, p = p, ic = c(1L, 1L, 1L, 1L, 2L, 1L, 2L), ng = 2L, ns = 1L,
          lwork = 5L * p, shape = rep(1, p), v = double(p), work = double(5 * p),
          us = double(p * p), ut = double(p * p), uw = double(p * p), uc = double(p * p),
          nd = 5L, d = double(5))
stopifnot(r$nd > 0L)

# Initial partitions the agglomeration routines must refuse: labels out of
# range, not numbered by first appearance, an ng that does not match. The
# refusal is the merge pair (0, 0) in x(1, 1), x(1, 2).
x <- as.matrix(iris[1:20, 1:4])
n <- nrow(x); p <- ncol(x)
bad_partitions <- list(c(0L, rep(1L, n - 1)), c(1L, 3L, rep(2L, n - 2)),
                       c(1L, rep(.Machine$integer.max, n - 1)), c(1L, rep(-5L, n - 1)))
for (ic in bad_partitions) {
  nd <- as.integer(max(n * (n - 1) / 2, 3 * (n - 1)))
  r <- call("hcei", x = x, n = n, p = p, ic = ic, ng = 3L, ns = 2L, v = double(p), nd = nd,
            d = double(nd))
  stopifnot(r$x[1, 1] == 0, r$x[1, 2] == 0)
  r <- call("hcvvv", x = cbind(x, 0), n = n, p = p, ic = ic, ng = 3L, ns = 2L, alpha = 1,
            beta = 1, v = double(p), ut = double(p * p), uw = double(p * p), uc = double(p * p),
            nd = nd, d = double(nd))
  stopifnot(r$x[1, 1] == 0, r$x[1, 2] == 0)
}

# Merge sequences the likelihood routines must refuse write nothing: a label
# out of range, a label merged with itself, a label used after it was
# merged away.
bad_merges <- list(c(1L, n + 1L), c(2L, 2L), c(1L, 2L, 2L, 3L), c(-1L, 2L))
for (ij in bad_merges) {
  ns <- length(ij) %/% 2L
  r <- call("likei", ij = ij, ns = ns, x = x, n = n, p = p, ic = seq_len(n), ng = n,
            v = double(p), nsize = rep(-7L, ns), loglik = rep(-7, ns + 1))
  stopifnot(all(r$loglik == -7), all(r$nsize == -7L))
}

# No observations or no components: each call returns without an error.
p <- 2L
for (G in c(0L, 2L, -2L)) {
  g <- abs(G)
  for (n in c(0L, 5L)) {
    x <- matrix(seq_len(n * p) / 3, n, p)
    z <- matrix(1 / max(g, 1), n, g)
    zn <- matrix(1 / (g + 1), n, g + 1)
    mu <- matrix(0, p, g)
    call("esei", x = x, mu = mu, sigsq = 1, pro = rep(1 / max(g, 1), g), n = n, p = p, G = G,
         z = z, hood = 0)
    call("msvi", x = x, z = z, n = n, p = p, G = G, hood = 0, mu = mu, sigsq = double(g),
         pro = double(g))
    call("meei", x = x, z = z, n = n, p = p, G = G, eps = 0, tol = 1e-6, maxi = 3L,
         w = double(n * g), mu = double(p), pro = double(g))
    call("eseee", x = x, mu = mu, Sigma = diag(p), pro = rep(1 / max(g, 1), g), n = n, p = p,
         G = G, w = double(p), z = z, hood = 0)
    call("mevvv", x = x, z = z, n = n, p = p, G = G, eps = 0, tol = 1e-6, maxi = 3L,
         dens = double(n * g), mk = double(p), U = double(p * p), w = double(p))
    call("menvvv", x = x, z = zn, n = n, p = p, G = G, eps = 0, tol = 1e-6, maxi = 3L,
         dens = double(n * g), mk = double(p), U = double(p * p), w = double(p), Vinv = 0.01)
    call("mseev", x = x, z = z, n = n, p = p, G = G, eps = c(0, 0), shape = double(p),
         s = double(p), w = double(5 * p), lwork = 5L * p, hood = 0, mu = mu,
         O = double(p * p * g), pro = double(g))
    call("mevev", x = x, z = z, n = n, p = p, G = G, eps = c(0, 0), tol = c(1e-6, 1e-6),
         maxi = c(3L, 3L), mu = mu, O = double(p * p * g), pro = double(g), scale = double(g),
         shape = double(p), shape0 = double(p), omega = double(p * g),
         w = double(max(5 * p, g)), lwork = 5L * p)
  }
}
cat("robustness: all hostile calls returned\n")
