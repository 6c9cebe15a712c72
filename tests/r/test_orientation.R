# The eev and vev routines through .Fortran, against R's own eigen
# decompositions of weighted scatter matrices (volume = geometric mean of
# the eigenvalues, shape normalised to determinant 1), a few lines of R for
# the vev volume and shape updates, and EM on the iris measurements.
# Tolerance 1e-9 relative: LAPACK on both sides, but the library factors
# the scatter by Givens rotations while R forms it by crossprod, and its
# log(2 pi) literal is two ulps below R's.
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args)) args[1] else "build/libzor.so"
dyn.load(lib)

close_to <- function(a, b, tol = 1e-9) {
  a <- as.vector(a); b <- as.vector(b)
  ok <- length(a) == length(b) && all(abs(a - b) <= tol * (1 + abs(b)))
  if (!ok) stop("mismatch: ", paste(head(signif(a - b, 3)), collapse = " "), call. = FALSE)
}

x <- as.matrix(iris[, 1:4])
n <- nrow(x); p <- ncol(x); G <- 3L
lwork <- 64L
set.seed(7)
z0 <- 0.7 * outer(as.integer(iris$Species), 1:3, "==") + matrix(runif(n * G, 0, 0.2), n, G)
z0 <- z0 / rowSums(z0)
noise <- 0.05 + runif(n, 0, 0.05)
zn <- cbind(z0 * (1 - noise), noise)
Vinv <- 1 / prod(apply(x, 2, function(v) diff(range(v))))

# Weighted means, totals and eigen decompositions of the scatter matrices.
decompose <- function(z) {
  lapply(seq_len(G), function(k) {
    w <- z[, k]
    mu <- colSums(w * x) / sum(w)
    xc <- sweep(x, 2, mu)
    W <- crossprod(sqrt(w) * xc)
    c(list(n = sum(w), mu = mu), eigen(W, symmetric = TRUE))
  })
}
gmean <- function(v) exp(mean(log(v)))
dens <- function(mu, S) {
  xc <- sweep(x, 2, mu)
  exp(-0.5 * rowSums((xc %*% solve(S)) * xc)) / sqrt(det(2 * pi * S))
}
covariance <- function(vectors, values) vectors %*% diag(values) %*% t(vectors)

# ---- mseev_ and msneev_: the closed-form eev estimate
for (noisy in c(FALSE, TRUE)) {
  z <- if (noisy) zn else z0
  d <- decompose(z)
  h <- Reduce(`+`, lapply(d, `[[`, "values"))
  weight <- if (noisy) sum(sapply(d, `[[`, "n")) else n
  lambda <- gmean(h) / weight
  A <- h / gmean(h)
  args <- list(if (noisy) "msneev" else "mseev", x = x, z = z, n = n, p = p, G = G,
               eps = c(0, 0), shape = double(p), s = double(p), w = double(lwork),
               lwork = lwork, hood = 0, mu = double(p * G), O = double(p * p * G),
               pro = double(G + noisy))
  if (noisy) args$Vinv <- Vinv
  r <- do.call(.Fortran, args)
  close_to(r$shape, sqrt(A))
  close_to(r$eps, c(lambda, (min(sqrt(A)) / (max(sqrt(A)) + 1))^2))
  O <- array(r$O, c(p, p, G))
  terms <- sapply(seq_len(G), function(k) {
    S <- covariance(d[[k]]$vectors, lambda * A)
    close_to(O[, , k], S)
    close_to(r$mu[(k - 1) * p + 1:p], d[[k]]$mu)
    close_to(r$z[, k] / lambda, mahalanobis(x, d[[k]]$mu, S))
    d[[k]]$n / n * dens(d[[k]]$mu, S)
  })
  t0 <- if (noisy) mean(z[, G + 1]) * Vinv else 0
  close_to(r$hood, sum(log(t0 + rowSums(terms))))
  close_to(r$x[1:p, ], O[, , G])        # the scratch block holds the last covariance
  stopifnot(identical(r$x[-(1:p), ], x[-(1:p), ]))
  mseev_out <- if (noisy) mseev_out else r
}

# ---- esxev_ and esnxev_ on the covariances just estimated
Sig <- array(mseev_out$O, c(p, p, G))
mu <- matrix(mseev_out$mu, p, G)
pro <- c(0.3, 0.3, 0.35, 0.05)
for (noisy in c(FALSE, TRUE)) {
  args <- list(if (noisy) "esnxev" else "esxev", x = x, mu = mu, Sigma = Sig,
               pro = pro[seq_len(G + noisy)], n = n, p = p, G = G, eps = c(0, 0),
               s = double(p), w = double(lwork), lwork = lwork,
               z = matrix(0, n, G + noisy), hood = 0)
  if (noisy) args$Vinv <- Vinv
  r <- do.call(.Fortran, args)
  terms <- sapply(seq_len(G), function(k) pro[k] * dens(mu[, k], Sig[, , k]))
  if (noisy) terms <- cbind(terms, pro[G + 1] * Vinv)
  close_to(r$z, terms / rowSums(terms))
  close_to(r$hood, sum(log(rowSums(terms))))
  vol <- sapply(seq_len(G), function(k) gmean(eigen(Sig[, , k], symmetric = TRUE)$values))
  Sout <- array(r$Sigma, c(p, p, G))
  close_to(Sout[1, 1, ], vol)
  for (k in seq_len(G)) {
    sv <- sqrt(eigen(Sig[, , k], symmetric = TRUE)$values)
    close_to(matrix(r$mu, p, G)[, k], sv / sv[1])
  }
  ratio <- sapply(seq_len(G), function(k) {
    sv <- sqrt(eigen(Sig[, , k], symmetric = TRUE)$values)
    min(sv) / (max(sv) + 1)
  })
  close_to(r$eps, c(min(vol), min(ratio)^2))
}

# ---- msvev_ and msnvev_ against the two updates written in R
vev_updates <- function(d, passes) {
  omega <- sapply(d, `[[`, "values")
  nk <- sapply(d, `[[`, "n")
  h <- rowSums(omega)
  A <- h / gmean(h)
  scale <- rep(gmean(h) / n, G)
  for (it in seq_len(passes)) {
    scale <- colSums(omega / A) / nk / p
    s <- rowSums(sweep(omega, 2, scale, "/"))
    A <- s / gmean(s)
  }
  list(scale = scale, A = A, omega = omega, nk = nk)
}
for (noisy in c(FALSE, TRUE)) {
  z <- if (noisy) zn else z0
  d <- decompose(z)
  ref <- vev_updates(d, 5)
  args <- list(if (noisy) "msnvev" else "msvev", x = x, z = z, n = n, p = p, G = G,
               eps = c(0, 0), tol = 0, maxi = 5L, scale = double(G), shape = double(p),
               shape0 = double(p), omega = double(p * G), w = double(lwork), lwork = lwork,
               hood = 0, mu = double(p * G), O = double(p * p * G), pro = double(G + noisy))
  if (noisy) args$Vinv <- Vinv
  r <- do.call(.Fortran, args)
  stopifnot(r$maxi == 5L)
  close_to(r$omega, ref$omega)
  close_to(r$scale, ref$scale)
  close_to(r$shape0, ref$A)
  close_to(r$shape, sqrt(ref$A))
  close_to(r$pro[1:G], ref$nk / n)
  O <- array(r$O, c(p, p, G))
  terms <- sapply(seq_len(G), function(k) {
    S <- covariance(d[[k]]$vectors, ref$scale[k] * ref$A)
    close_to(O[, , k], S)
    ref$nk[k] / n * dens(d[[k]]$mu, S)
  })
  close_to(r$z[, 1:G], terms)
  t0 <- if (noisy) mean(z[, G + 1]) * Vinv else 0
  close_to(r$hood, sum(log(t0 + rowSums(terms))))
}

# ---- EM on iris: the log-likelihood of the parameters fitted to the
# returned z rises with every further iteration
hood_after <- function(em, iterations) {
  if (em == "meeev") {
    r <- .Fortran("meeev", x = x, z = z0, n = n, p = p, G = G, eps = c(0, 0), tol = 0,
                  maxi = as.integer(iterations), mu = double(p * G), O = double(p * p * G),
                  pro = double(G), shape = double(p), s = double(p), w = double(lwork),
                  lwork = lwork)
    m <- .Fortran("mseev", x = x, z = r$z, n = n, p = p, G = G, eps = c(0, 0),
                  shape = double(p), s = double(p), w = double(lwork), lwork = lwork, hood = 0,
                  mu = double(p * G), O = double(p * p * G), pro = double(G))
  } else {
    r <- .Fortran("mevev", x = x, z = z0, n = n, p = p, G = G, eps = c(0, 0), tol = c(0, 1e-12),
                  maxi = c(as.integer(iterations), 200L), mu = double(p * G),
                  O = double(p * p * G), pro = double(G), scale = double(G), shape = double(p),
                  shape0 = double(p), omega = double(p * G), w = double(lwork), lwork = lwork)
    m <- .Fortran("msvev", x = x, z = r$z, n = n, p = p, G = G, eps = c(0, 0), tol = 1e-12,
                  maxi = 500L, scale = double(G), shape = double(p), shape0 = double(p),
                  omega = double(p * G), w = double(lwork), lwork = lwork, hood = 0,
                  mu = double(p * G), O = double(p * p * G), pro = double(G))
  }
  stopifnot(r$maxi[1] == iterations)
  m$hood
}
for (em in c("meeev", "mevev")) {
  L <- sapply(1:12, function(it) hood_after(em, it))
  if (any(diff(L) < -1e-9 * abs(L[-1]))) stop(em, ": log-likelihood fell: ", paste(signif(diff(L), 3), collapse = " "))
  stopifnot(L[12] > L[1])
}

# ---- noise EM routines run and return normalised probabilities
r <- .Fortran("meneev", x = x, z = zn, n = n, p = p, G = G, eps = c(0, 0), tol = 1e-8,
              maxi = 100L, mu = double(p * G), O = double(p * p * G), pro = double(G + 1),
              shape = double(p), s = double(p), w = double(lwork), lwork = lwork, Vinv = Vinv)
close_to(rowSums(r$z), rep(1, n))
stopifnot(r$maxi >= 1L, r$tol <= 1e-8 || r$maxi == 100L)
r <- .Fortran("menvev", x = x, z = zn, n = n, p = p, G = -G, eps = c(0, 0), tol = c(1e-8, 1e-8),
              maxi = c(100L, 50L), mu = double(p * G), O = double(p * p * G), pro = double(G + 1),
              scale = double(G), shape = double(p), shape0 = double(p), omega = double(p * G),
              w = double(lwork), lwork = lwork, Vinv = Vinv)
close_to(rowSums(r$z), rep(1, n))
stopifnot(r$G == G, r$maxi[2] >= 1L)
cat("orientation: all checks passed\n")
