# Spherical M-steps, spherical EM and the single-component fits through
# .Fortran, against R's own computations on the faithful data.
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args)) args[1] else "build/libzor.so"
dyn.load(lib)

close_to <- function(a, b, tol = 1e-10) {
  stopifnot(length(a) == length(b), all(abs(a - b) <= tol * (1 + abs(b))))
}

x <- as.matrix(faithful)
n <- nrow(x); p <- ncol(x)
Vinv <- 1 / prod(apply(x, 2, function(u) diff(range(u))))

# Soft probabilities leaning towards the short and the long eruptions, and a
# small noise column.
long <- x[, "eruptions"] > 3
z2 <- cbind(ifelse(long, 0.2, 0.8), ifelse(long, 0.8, 0.2))
z3 <- cbind(0.9 * z2, 0.1)
G <- 2L

# --- M-steps against cov.wt ------------------------------------------------
# cov.wt with method "ML" gives the weighted mean and the weighted covariance
# with divisor sum(w); the spherical variance is its trace over p.
wt_fit <- function(k, z) cov.wt(x, wt = z[, k] / sum(z[, k]), method = "ML")
dens <- function(mu, s2) {  # spherical normal density of every row
  d2 <- rowSums(sweep(x, 2, mu)^2)
  exp(-0.5 * d2 / s2) / (2 * pi * s2)^(p / 2)
}
mstep <- function(name, z, noise) {
  args <- list(name, x = x, z = z, n = n, p = p, G = G, hood = 0, mu = matrix(0, p, G),
               sigsq = double(if (grepl("vi", name)) G else 1), pro = double(G + noise))
  if (noise) args$Vinv <- Vinv
  do.call(.Fortran, args)
}
for (noise in c(FALSE, TRUE)) {
  z <- if (noise) z3 else z2
  s <- colSums(z)[1:G]
  fits <- lapply(1:G, wt_fit, z = z)
  mu <- sapply(fits, `[[`, "center")
  trace_k <- sapply(fits, function(f) sum(diag(f$cov)))   # sum_i z d / s_k
  pro <- colSums(z) / n
  noise_term <- if (noise) pro[G + 1] * Vinv else 0
  # ei: one variance, sum_k s_k trace_k / (n p), or over p S with noise
  ei <- mstep(if (noise) "msnei" else "msei", z, noise)
  s2 <- sum(s * trace_k) / (p * if (noise) sum(s) else n)
  close_to(ei$mu, mu); close_to(ei$sigsq, s2); close_to(ei$pro, pro)
  terms <- sapply(1:G, function(k) pro[k] * dens(mu[, k], s2))
  # R's log(2 pi) is two ulps above the library's literal: 1e-12 relative
  close_to(ei$hood, sum(log(rowSums(terms) + noise_term)), 1e-12)
  # vi: a variance per component, trace_k / p
  vi <- mstep(if (noise) "msnvi" else "msvi", z, noise)
  close_to(vi$mu, mu); close_to(vi$sigsq, trace_k / p); close_to(vi$pro, pro)
  terms <- sapply(1:G, function(k) pro[k] * dens(mu[, k], trace_k[k] / p))
  close_to(vi$hood, sum(log(rowSums(terms) + noise_term)), 1e-12)
  close_to(vi$z[, 1:G], terms)   # the unnormalised terms stay in z
}

# --- Single-component fits ------------------------------------------------
xc <- sweep(x, 2, colMeans(x))
S <- crossprod(xc) / n
one <- .Fortran("onexi", x = x, n = n, p = p, mu = double(p), sigsq = 0, hood = 0)
close_to(one$mu, colMeans(x)); close_to(one$x, xc)
close_to(one$sigsq, sum(xc^2) / (n * p))
close_to(one$hood, sum(log(dens(colMeans(x), sum(xc^2) / (n * p)))), 1e-12)

xx <- .Fortran("onexxx", x = x, n = n, p = p, mu = double(p), Sigma = matrix(0, p, p),
               hood = 0, rc = 0)
close_to(xx$mu, colMeans(x)); close_to(xx$Sigma, S)
close_to(xx$x[1:p, ], S)          # the covariance also fills the leading block of x
U <- chol(S)
close_to(xx$rc, (min(diag(U)) / (max(diag(U)) + 1))^2)
loglik <- -0.5 * n * (p * log(2 * pi) + determinant(S)$modulus + p)
close_to(xx$hood, loglik, 1e-12)

ev <- .Fortran("onexev", x = x, n = n, p = p, shape = double(p), w = double(64),
               lwork = 64L, mu = double(p), O = matrix(0, p, p), hood = 0, rc = 0)
e <- eigen(S, symmetric = TRUE)$values
lambda <- prod(e)^(1 / p)
close_to(ev$O, S); close_to(ev$shape, sqrt(e / lambda)); close_to(ev$hood, loglik, 1e-12)
close_to(ev$rc, n * min(e) / (n * max(e) + 1))

# Fewer rows than variables: the covariance goes to Sigma, x keeps its size
few <- x[1:2, ]
few <- cbind(few, few[, 1] * 2, few[, 2] - 1)   # 2 by 4
xx <- .Fortran("onexxx", x = few, n = 2L, p = 4L, mu = double(4), Sigma = matrix(0, 4, 4),
               hood = 0, rc = 0)
fc <- sweep(few, 2, colMeans(few))
close_to(xx$Sigma, crossprod(fc) / 2)
stopifnot(xx$hood == .Machine$double.xmax, identical(dim(xx$x), c(2L, 4L)))

# --- EM raises the log-likelihood at every iteration ----------------------
# Run with maxi = 1, 2, 3, ...; the M-step of the same model on the returned
# z gives the log-likelihood of the parameters of the next iteration.
em <- function(name, z, maxi, noise, G = 2L) {
  args <- list(name, x = x, z = z, n = n, p = p, G = G, eps = 1e-12, tol = 0,
               maxi = as.integer(maxi), w = matrix(0, n, abs(G)), mu = double(p))
  if (name %in% c("meei", "menei")) args$pro <- double(abs(G))
  if (noise) args$Vinv <- Vinv
  do.call(.Fortran, args)
}
for (model in c("ei", "vi")) {
  for (noise in c(FALSE, TRUE)) {
    name <- paste0(if (noise) "men" else "me", model)
    step <- paste0(if (noise) "msn" else "ms", model)
    z <- if (noise) z3 else z2
    hoods <- sapply(1:15, function(m) {
      out <- em(name, z, m, noise)
      stopifnot(out$maxi == m, out$tol > 0, out$G == G)
      mstep(step, out$z, noise)$hood
    })
    stopifnot(all(diff(hoods) >= -1e-9 * abs(hoods[-1])))
    stopifnot(diff(range(hoods)) > 1)   # and it does move
  }
}

# Equal proportions (G < 0): G comes back positive and pro is not written
out <- em("meei", z2, 5, FALSE, G = -2L)
stopifnot(out$G == 2L, all(out$pro == 0))

# A floor above every variance stops in the first M-step with z as given
out <- .Fortran("mevi", x = x, z = z2, n = n, p = p, G = G, eps = 1e6, tol = 1e-5,
                maxi = 100L, w = matrix(0, n, G), mu = double(p))
stopifnot(identical(out$z, z2), out$maxi == 1L, out$tol == 1e-5, out$eps < 1e6)
close_to(out$eps, min(sapply(1:G, function(k) sum(diag(wt_fit(k, z2)$cov)) / p)))

cat("spherical fits: all checks passed\n")
