# The eee and vvv E-steps, M-steps and EM through .Fortran, on R's iris
# measurements, against R's own mahalanobis, determinant, chol and cov.wt.
# .Fortran appends the trailing underscore itself: "eseee" binds eseee_.
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args)) args[1] else "build/libzor.so"
dyn.load(lib)

# Relative agreement. Unless stated otherwise 1e-10: the library works on
# triangular factors (Cholesky or Givens) where R inverts or decomposes the
# full matrix, so the two differ by rounding amplified by the condition
# number of the iris covariances (below 1e3).
close_to <- function(a, b, tol = 1e-10) {
  a <- c(a); b <- c(b)
  ok <- length(a) == length(b) && all(abs(a - b) <= tol * (1 + abs(b)))
  if (!ok) stop(sprintf("mismatch: largest difference %g", max(abs(a - b))), call. = FALSE)
}

x <- unname(as.matrix(iris[, 1:4]))
n <- nrow(x); p <- ncol(x)
species <- as.integer(iris$Species)
G <- 3L
start <- outer(species, 1:G, "==") * 1.0
BIG <- .Machine$double.xmax
TINY <- .Machine$double.xmin
L2PI <- 1.837877066409345   # the library's stored log(2 pi)
ranges <- apply(x, 2, function(v) diff(range(v)))
Vinv <- 1 / prod(ranges)

# Log-density of every row of x under N(m, S), written plainly with
# mahalanobis and determinant.
log_dens <- function(m, S) {
  -(mahalanobis(x, m, S) / 2 + p * L2PI / 2 + determinant(S)$modulus[1] / 2)
}

# Parameters from weights as R computes them: weighted means and maximum-
# likelihood covariances (cov.wt with method "ML"), per component and pooled.
fit_r <- function(z) {
  s <- colSums(z[, 1:G, drop = FALSE])
  comps <- lapply(1:G, function(k) cov.wt(x, wt = z[, k] / s[k], method = "ML"))
  list(s = s, mu = sapply(comps, `[[`, "center"),
       Sigma = lapply(comps, `[[`, "cov"),
       pooled = Reduce(`+`, Map(function(cw, sk) cw$cov * sk, comps, s)) / sum(s))
}

# ---------------------------------------------------------------- M-steps
ref <- fit_r(start)
pro_r <- ref$s / n

m <- .Fortran("mseee", x = x, z = start, n = n, p = p, G = G, eps = 0, w = double(p),
              hood = 0, mu = matrix(0, p, G), Sigma = matrix(0, p, p), pro = double(G))
close_to(m$mu, ref$mu)
close_to(m$Sigma, ref$pooled)
close_to(m$pro, pro_r)
close_to(m$x[1:p, ], ref$pooled)          # the covariance is formed in x's leading block
terms_eee <- sapply(1:G, function(k) pro_r[k] * exp(log_dens(ref$mu[, k], ref$pooled)))
close_to(m$z, terms_eee)
close_to(m$hood, sum(log(rowSums(terms_eee))))
# eps returns the squared ratio smin / (smax + 1) of the factor's |diagonal|
d <- abs(diag(chol(ref$pooled)))
close_to(m$eps, (min(d) / (max(d) + 1))^2)

# msneee_: pooled over the Gaussian weight only; pro(G+1) from the noise column
zn <- cbind(0.9 * start, 0.1)
refn <- fit_r(zn)
mn <- .Fortran("msneee", x = x, z = zn, n = n, p = p, G = G, eps = 0, w = double(p),
               hood = 0, mu = matrix(0, p, G), Sigma = matrix(0, p, p), pro = double(G + 1),
               Vinv = Vinv)
close_to(mn$Sigma, refn$pooled)
close_to(mn$pro, c(refn$s, sum(zn[, G + 1])) / n)
tn <- cbind(sapply(1:G, function(k) mn$pro[k] * exp(log_dens(refn$mu[, k], refn$pooled))),
            mn$pro[G + 1] * Vinv)
close_to(mn$z, tn)
close_to(mn$hood, sum(log(rowSums(tn))))

# msvvv_ and msnvvv_: one covariance per slice
mv <- .Fortran("msvvv", x = x, z = start, n = n, p = p, G = G, eps = 0, w = double(p),
               hood = 0, mu = matrix(0, p, G), Sigma = array(0, c(p, p, G)), pro = double(G))
for (k in 1:G) close_to(mv$Sigma[, , k], ref$Sigma[[k]])
close_to(mv$x[1:p, ], ref$Sigma[[G]])     # the last component's covariance stays in x
terms_vvv <- sapply(1:G, function(k) pro_r[k] * exp(log_dens(ref$mu[, k], ref$Sigma[[k]])))
close_to(mv$z, terms_vvv)
close_to(mv$hood, sum(log(rowSums(terms_vvv))))
ratios <- sapply(ref$Sigma, function(S) { d <- abs(diag(chol(S))); min(d) / (max(d) + 1) })
close_to(mv$eps, min(ratios)^2)

mnv <- .Fortran("msnvvv", x = x, z = zn, n = n, p = p, G = -G, eps = 0, w = double(p),
                hood = 0, mu = matrix(0, p, G), Sigma = array(0, c(p, p, G)),
                pro = rep(-1, G + 1), Vinv = Vinv)
stopifnot(mnv$G == G, all(mnv$pro == -1))  # equal proportions: pro untouched
for (k in 1:G) close_to(mnv$Sigma[, , k], refn$Sigma[[k]])
tnv <- cbind(sapply(1:G, function(k) exp(log_dens(refn$mu[, k], refn$Sigma[[k]]))), Vinv)
close_to(mnv$z, tnv)
close_to(mnv$hood, -n * log(G + 1) + sum(log(rowSums(tnv))))

# ---------------------------------------------------------------- E-steps
posterior <- function(t) t / rowSums(t)
e <- .Fortran("eseee", x = x, mu = ref$mu, Sigma = ref$pooled, pro = pro_r, n = n, p = p,
              G = G, w = double(p), z = matrix(0, n, G), hood = 0)
close_to(e$z, posterior(terms_eee))
close_to(e$hood, sum(log(rowSums(terms_eee))))
L <- t(chol(ref$pooled))
close_to(e$Sigma[lower.tri(L, diag = TRUE)], L[lower.tri(L, diag = TRUE)])
close_to(e$Sigma[upper.tri(L)], ref$pooled[upper.tri(L)], 0)  # strict upper untouched
close_to(e$w[1:2], range(abs(diag(L))))

en <- .Fortran("esneee", x = x, mu = refn$mu, Sigma = refn$pooled, pro = mn$pro, n = n, p = p,
               G = G, w = double(p), z = matrix(0, n, G + 1), hood = 0, Vinv = Vinv)
close_to(en$z, posterior(tn))
close_to(en$hood, sum(log(rowSums(tn))))

ev <- .Fortran("esvvv", x = x, mu = ref$mu, Sigma = array(unlist(ref$Sigma), c(p, p, G)),
               pro = pro_r, n = n, p = p, G = G, w = double(p), z = matrix(0, n, G), hood = 0)
close_to(ev$z, posterior(terms_vvv))
close_to(ev$hood, sum(log(rowSums(terms_vvv))))
for (k in 1:G) {
  Lk <- t(chol(ref$Sigma[[k]]))
  close_to(ev$Sigma[, , k][lower.tri(Lk, diag = TRUE)], Lk[lower.tri(Lk, diag = TRUE)])
}

env <- .Fortran("esnvvv", x = x, mu = refn$mu, Sigma = array(unlist(refn$Sigma), c(p, p, G)),
                pro = 0, n = n, p = p, G = -G, w = double(p), z = matrix(0, n, G + 1),
                hood = 0, Vinv = Vinv)
close_to(env$z, posterior(tnv))
close_to(env$hood, -n * log(G + 1) + sum(log(rowSums(tnv))))

# Failure codes: an indefinite matrix gives TINY, an ill-conditioned one BIG;
# eseee_ then leaves z, w and G as they were.
bad <- diag(c(1, -1, 1, 1))
f <- .Fortran("eseee", x = x, mu = ref$mu, Sigma = bad, pro = pro_r, n = n, p = p,
              G = -G, w = rep(7, p), z = matrix(5, n, G), hood = 0)
stopifnot(f$hood == TINY, f$G == -G, all(f$w == 7), all(f$z == 5))
f <- .Fortran("eseee", x = x, mu = ref$mu, Sigma = diag(c(1e-12, 1, 1, 1)), pro = pro_r,
              n = n, p = p, G = G, w = rep(7, p), z = matrix(5, n, G), hood = 1e-10)
stopifnot(f$hood == BIG, all(f$z == 5))

# ---------------------------------------------------------------- EM
# One E-step of a model from weights z: its M-step, then its E-step on the
# returned parameters (in the form the E-step takes).
estep_after_mstep <- function(model, z) {
  noise <- ncol(z) > G
  ms <- paste0(if (noise) "msn" else "ms", model)
  es <- paste0(if (noise) "esn" else "es", model)
  S0 <- if (model == "eee") matrix(0, p, p) else array(0, c(p, p, G))
  a <- list(ms, x = x, z = z, n = n, p = p, G = G, eps = 0, w = double(p), hood = 0,
            mu = matrix(0, p, G), Sigma = S0, pro = double(ncol(z)))
  if (noise) a$Vinv <- Vinv
  m <- do.call(.Fortran, a)
  b <- list(es, x = x, mu = m$mu, Sigma = m$Sigma, pro = m$pro, n = n, p = p, G = G,
            w = double(p), z = matrix(0, n, ncol(z)), hood = 0)
  if (noise) b$Vinv <- Vinv
  list(hood = m$hood, z = do.call(.Fortran, b)$z)
}

run_em <- function(model, z, maxi, tol = 0) {
  noise <- ncol(z) > G
  name <- paste0(if (noise) "men" else "me", model)
  a <- if (model == "eee") {
    list(name, x = x, z = z, n = n, p = p, G = G, eps = 0, tol = tol, maxi = as.integer(maxi),
         mu = matrix(0, p, G), Sigma = matrix(0, p, p), pro = double(ncol(z)), w = double(p))
  } else {
    # eps = 1e-20: mevvv_ regularises at eps = 0, so a tiny positive bound
    # keeps all four routines in the checking mode that never fires here.
    list(name, x = x, z = z, n = n, p = p, G = G, eps = 1e-20, tol = tol,
         maxi = as.integer(maxi), dens = matrix(0, n, G), mk = double(p),
         U = matrix(0, p, p), w = double(p))
  }
  if (noise) a$Vinv <- Vinv
  do.call(.Fortran, a)
}

for (model in c("eee", "vvv")) {
  for (z0 in list(start, zn)) {
    zs <- list(z0)
    hoods <- double(0)
    for (it in 1:8) {
      r <- run_em(model, z0, it)
      stopifnot(r$maxi == it)
      # EM's iteration it is the M-step + E-step of the same model on the z
      # of iteration it-1 (1e-9: EM's E-step solves with the Givens factor,
      # the E-step routine with a fresh Cholesky factor of U^T U).
      one <- estep_after_mstep(model, zs[[it]])
      close_to(r$z, one$z, 1e-9)
      hoods[it] <- one$hood
      zs[[it + 1]] <- r$z
    }
    # The log-likelihood of the parameters of each M-step never falls.
    stopifnot(all(diff(hoods) > -1e-9 * abs(hoods[-1])))
    # Run to convergence: the returned z is (nearly) a fixed point.
    r <- run_em(model, z0, 1000, 1e-12)
    stopifnot(r$maxi < 1000, r$tol <= 1e-12)
    close_to(estep_after_mstep(model, r$z)$z, r$z, 1e-5)
  }
}

cat("ellipsoidal: all checks passed\n")
