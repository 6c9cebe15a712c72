# Centring, data-region volume and the spherical E-steps through .Fortran,
# against R's own computations. d1mach_ comes from R itself here.
# .Fortran appends the trailing underscore itself: "esei" binds esei_.
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args)) args[1] else "build/libzor.so"
dyn.load(lib)

close_to <- function(a, b, tol = 1e-10) {
  stopifnot(length(a) == length(b), all(abs(a - b) <= tol * (1 + abs(b))))
}

x <- as.matrix(faithful)
n <- nrow(x); p <- ncol(x)

# zortrw_: column means, centred data, total sum of squares
r <- .Fortran("zortrw", x = x, n = n, p = p, xbar = double(p), ss = double(1))
close_to(r$xbar, colMeans(x))
xc <- sweep(x, 2, colMeans(x))
close_to(c(r$x), c(xc))
close_to(r$ss, sum(xc^2))

# zorvol_: ranges of the projections on the eigenvectors of the scatter
lwork <- max(n, 1 + 6 * p + 2 * p^2)
v <- .Fortran("zorvol", x = x, n = n, p = p, v = double(p), A = double(p * p),
              S = double(p * p), w = double(lwork), lwork = as.integer(lwork),
              iwork = integer(6 * p + 3), liwork = as.integer(6 * p + 3), info = 0L)
stopifnot(v$info == 0L)
e <- eigen(crossprod(xc), symmetric = TRUE)
ranges <- apply(xc %*% e$vectors, 2, function(u) diff(range(u)))
close_to(v$v, rev(ranges))   # zorvol_ orders by increasing eigenvalue

# The four spherical E-steps against densities computed in R
G <- 2L
mu <- rbind(c(2, 55), c(4.3, 80))     # one mean per row here
sig <- c(ei = 40, v1 = 30, v2 = 50)
pro <- c(0.35, 0.6, 0.05)
Vinv <- 1 / prod(v$v)
dens <- function(k, s2) {
  d2 <- rowSums(sweep(x, 2, mu[k, ])^2)
  exp(-0.5 * d2 / s2) / (2 * pi * s2)^(p / 2)
}
check_estep <- function(name, s2, noise) {
  terms <- cbind(pro[1] * dens(1, s2[1]), pro[2] * dens(2, s2[length(s2)]))
  if (noise) terms <- cbind(terms, pro[3] * Vinv)
  args <- list(name, x = x, mu = t(mu), sigsq = s2, pro = pro[seq_len(G + noise)],
               n = n, p = p, G = G, z = matrix(0, n, G + noise), hood = 0)
  if (noise) args$Vinv <- Vinv
  out <- do.call(.Fortran, args)
  close_to(out$z, terms / rowSums(terms))
  # the library's log(2 pi) literal is two ulps below R's: 1e-12 relative
  close_to(out$hood, sum(log(rowSums(terms))), 1e-12)
}
check_estep("esei", sig[["ei"]], FALSE)
check_estep("esnei", sig[["ei"]], TRUE)
check_estep("esvi", unname(sig[c("v1", "v2")]), FALSE)
check_estep("esnvi", unname(sig[c("v1", "v2")]), TRUE)

# A variance at the floor fails with BIG = the largest double, from R's d1mach
out <- .Fortran("esei", x = x, mu = t(mu), sigsq = 1, pro = pro[1:2], n = n, p = p,
                G = -2L, z = matrix(-1, n, 2), hood = 1)
stopifnot(out$hood == .Machine$double.xmax, out$G == -2L, all(out$z == -1))
cat("foundation: all checks passed\n")
