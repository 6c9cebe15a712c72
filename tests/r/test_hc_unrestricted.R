# hcvvv_, hcefv_ and hcvfv_ through .Fortran on the iris measurements. Every
# reported merge is checked against a few lines of R that recompute its cost
# from the scatter matrices (cov, det, svd) of the groups of the partition
# the routine has reached, and in the last stages the reported merge must be
# the cheapest of all pairs.
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args)) args[1] else "build/libzor.so"
dyn.load(lib)

x <- unname(as.matrix(iris[, 1:4]))
n <- nrow(x); p <- ncol(x)
ns <- n - 1L

hcvvv <- function(x, alpha, beta) {
  ng <- nrow(x); nd <- max(ng * (ng - 1) / 2, 3 * ns)
  r <- .Fortran("hcvvv", x = as.double(cbind(x, 0)), n = as.integer(n), p = as.integer(p),
                ic = seq_len(n), ng = as.integer(ng), ns = as.integer(ns),
                alpha = as.double(alpha), beta = as.double(beta), v = double(p),
                ut = double(p * p), uw = double(p * p), uc = double(p * p),
                nd = as.integer(nd), d = double(nd))
  list(pairs = matrix(as.integer(r$x[c(seq_len(ns), n + seq_len(ns))]), ns, 2),
       cost = r$d[seq_len(ns)], alpha = r$alpha)
}

hcshape <- function(routine, x, shape, alpha = NULL) {
  ng <- nrow(x); nd <- max(ng * (ng + 1) / 2, 3 * ns); lwork <- 1000L
  args <- list(routine, x = as.double(x), n = as.integer(n), p = as.integer(p),
               ic = seq_len(n), ng = as.integer(ng), ns = as.integer(ns),
               lwork = lwork)
  if (!is.null(alpha)) args$alpha <- as.double(alpha)
  args <- c(args, list(shape = as.double(shape), v = double(p), work = double(lwork),
                       us = double(p * p), ut = double(p * p), uw = double(p * p),
                       uc = double(p * p), nd = as.integer(nd), d = double(nd)))
  r <- do.call(.Fortran, args)
  list(pairs = matrix(as.integer(r$x[c(seq_len(ns), n + seq_len(ns))]), ns, 2),
       cost = r$d[seq_len(ns)], nd = r$nd, lwork = r$lwork, shape = r$shape)
}

scatter <- function(rows) if (length(rows) < 2) matrix(0, p, p) else
  cov(x[rows, , drop = FALSE]) * (length(rows) - 1)

vvv_term <- function(rows, alpha, beta) {
  l <- length(rows); W <- scatter(rows); w <- sum(diag(W))
  c <- beta * (alpha + w) / l
  if (l <= p || w == 0) return(l * log(c))
  l * log(det(W / l) + c)
}

shape_sum <- function(rows, shape) {
  if (length(rows) < 2) return(0)
  L <- min(p, length(rows) - 1)
  centred <- sweep(x[rows, , drop = FALSE], 2, colMeans(x[rows, , drop = FALSE]))
  sum((svd(centred)$d[seq_len(L)] / shape[seq_len(L)])^2)
}

# Replays the merges, checking each reported cost against term(), and the
# choice against every pair of the current partition once few groups remain.
check <- function(name, res, term) {
  groups <- as.list(seq_len(n))
  for (s in seq_len(ns)) {
    a <- res$pairs[s, 1]; b <- res$pairs[s, 2]
    stopifnot(a < b, length(groups[[a]]) > 0, length(groups[[b]]) > 0)
    ta <- term(groups[[a]]); tb <- term(groups[[b]]); tab <- term(c(groups[[a]], groups[[b]]))
    expected <- tab - (ta + tb)
    # Givens factors and LAPACK's SVD against cov/det/svd: rounding of the
    # cancelled terms.
    tol <- 1e-8 * (1 + abs(ta) + abs(tb) + abs(tab))
    if (abs(res$cost[s] - expected) > tol)
      stop(sprintf("%s stage %d (%d, %d): cost %.12g, recomputed %.12g", name, s, a, b,
                   res$cost[s], expected))
    live <- which(lengths(groups) > 0)
    if (length(live) <= 20) {
      terms <- sapply(live, function(k) term(groups[[k]]))
      for (i in seq_along(live)) for (j in seq_along(live)) if (i < j) {
        cij <- term(c(groups[[live[i]]], groups[[live[j]]])) - (terms[i] + terms[j])
        if (cij < res$cost[s] - tol)
          stop(sprintf("%s stage %d: pair (%d, %d) costs %.12g < %.12g", name, s, live[i],
                       live[j], cij, res$cost[s]))
      }
    }
    groups[[a]] <- c(groups[[a]], groups[[b]]); groups[[b]] <- integer(0)
  }
}

alpha <- 0.01; beta <- 1
r <- hcvvv(x, alpha, beta)
stopifnot(r$alpha == alpha)
check("hcvvv", r, function(rows) vvv_term(rows, alpha, beta))

shape <- c(1, 0.6, 0.35, 0.2)
r <- hcshape("hcefv", x, shape)
stopifnot(r$nd == 0, r$lwork > 0, all.equal(r$shape, 1 / shape))
check("hcefv", r, function(rows) shape_sum(rows, shape))

r <- hcshape("hcvfv", x, shape, alpha = alpha)
stopifnot(r$nd == 0, r$lwork > 0)
check("hcvfv", r, function(rows) {
  l <- length(rows)
  if (l == 1) log(alpha) else l * log((shape_sum(rows, shape) + alpha) / l)
})

cat("hc unrestricted/fixed-shape: all checks passed\n")
