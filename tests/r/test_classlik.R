# The classification log-likelihoods through .Fortran on the iris
# measurements, along the merge sequence of R's own Ward agglomeration
# (stats::hclust), each level against the model's formula evaluated in R on
# the partition at that level (base R: crossprod, determinant, svd).
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args)) args[1] else "build/libzor.so"
dyn.load(lib)

BIG <- .Machine$double.xmax
close_to <- function(a, b, tol = 1e-8) {   # factors updated merge by merge
  stopifnot(length(a) == length(b), all(abs(a - b) <= tol * (1 + abs(b))))
}

# hclust's merges as label pairs: a group is named by its smallest member.
hclust_pairs <- function(h) {
  label <- integer(nrow(h$merge))
  pairs <- matrix(0L, 2, nrow(h$merge))
  for (s in seq_len(nrow(h$merge))) {
    ab <- sapply(h$merge[s, ], function(e) if (e < 0) -e else label[e])
    pairs[, s] <- sort(ab)
    label[s] <- min(ab)
  }
  pairs
}

lik <- function(model, x, ic, ij, alpha = 0.3, shape = NULL) {
  n <- nrow(x); p <- ncol(x); ng <- max(ic); ns <- ncol(ij)
  common <- list(ij = ij, ns = ns, x = as.double(x), n = n, p = p, ic = as.integer(ic),
                 ng = as.integer(ng))
  lw <- 10L * p + 50L
  out <- list(nsize = integer(max(ns, 1)), loglik = double(ns + 1))
  r <- switch(model,
    ei = do.call(.Fortran, c("likei", common, v = list(double(p)), out)),
    vi = do.call(.Fortran, c("likvi", common, alpha = alpha, v = list(double(p)), out)),
    eee = do.call(.Fortran, c("likeee", common, v = list(double(p)), u = list(double(p * p)), out)),
    vvv = do.call(.Fortran, c("likvvv", common, alpha = alpha, v = list(double(p)),
                              u = list(double(p * p)), out)),
    efv = do.call(.Fortran, c("likefv", common, shape = list(shape), lwork = lw,
                              work = list(double(lw)), v = list(double(p)),
                              us = list(double(p * p)), u = list(double(p * p)),
                              su = list(double(p * p)), svt = list(double(p * p)), out,
                              info = -1L)),
    vfv = do.call(.Fortran, c("likvfv", common, alpha = alpha, shape = list(shape), lwork = lw,
                              work = list(double(lw)), v = list(double(p)),
                              us = list(double(p * p)), u = list(double(p * p)),
                              su = list(double(p * p)), svt = list(double(p * p)), out,
                              info = -1L)))
  r
}

# The value of a partition (labels g) by each model's formula.
scatter <- function(xg) crossprod(scale(xg, scale = FALSE))
shape_sum <- function(xg, shape) {
  if (nrow(xg) < 2) return(0)
  L <- min(ncol(xg), nrow(xg) - 1)
  sum((svd(scale(xg, scale = FALSE))$d[seq_len(L)] / shape[seq_len(L)])^2)
}
formula_value <- function(model, x, g, alpha, shape) {
  n <- nrow(x); p <- ncol(x)
  groups <- split(seq_len(n), g)
  per <- sapply(groups, function(i) {
    xg <- x[i, , drop = FALSE]; ng <- length(i)
    switch(model,
      ei = , eee = 0,
      vi = { W <- sum(scale(xg, scale = FALSE)^2)
             if (W == 0) ng * log(alpha) else -(p / 2) * ng * log(W / ng) },
      vvv = if (ng > p) -(ng / 2) * (determinant(scatter(xg))$modulus - p * log(ng))
            else ng * log(alpha),
      efv = shape_sum(xg, shape),
      vfv = { S <- shape_sum(xg, shape)
              if (S > 0) -(p / 2) * ng * log(S / ng) else ng * log(alpha) })
  })
  switch(model,
    ei = { W <- sum(sapply(groups, function(i) sum(scale(x[i, , drop = FALSE], scale = FALSE)^2)))
           if (W == 0) -BIG else -(n * p / 2) * log(W) },
    efv = { S <- sum(per); if (S == 0) -BIG else -(n * p / 2) * log(S) },
    eee = { if (n - length(groups) <= p) return(-BIG)
            W <- Reduce(`+`, lapply(groups, function(i) scatter(x[i, , drop = FALSE]))) / n
            -(n / 2) * as.numeric(determinant(W)$modulus) },
    sum(unlist(per)))
}

levels_of <- function(model, x, ic, ij, alpha, shape) {
  g <- ic
  vals <- formula_value(model, x, g, alpha, shape)
  sizes <- integer(0)
  for (s in seq_len(ncol(ij))) {
    g[g == ij[2, s]] <- ij[1, s]
    sizes <- c(sizes, sum(g == ij[1, s]))
    vals <- c(vals, formula_value(model, x, g, alpha, shape))
  }
  list(loglik = vals, nsize = sizes)
}

x <- as.matrix(iris[seq(1, 150, by = 3), 1:4]) + 1e-4 * sin(1:200)  # ties broken
n <- nrow(x)
h <- hclust(dist(x)^2, method = "ward.D")
ij <- hclust_pairs(h)
shape <- c(1, 0.8, 0.5, 0.3)
for (model in c("ei", "vi", "eee", "vvv", "efv", "vfv")) {
  r <- lik(model, x, seq_len(n), ij, shape = shape)
  want <- levels_of(model, x, seq_len(n), ij, 0.3, shape)
  close_to(r$loglik, want$loglik)
  stopifnot(identical(r$nsize, want$nsize))
  if (model %in% c("efv", "vfv")) stopifnot(all(r$shape == 1 / shape), r$info == 0L)
}

# Species as the starting partition (rows reordered so that heads are not
# first), label 1 merged away into label 2 at the second stage, and ns = 0.
perm <- c(seq(2, 150, by = 2), seq(1, 150, by = 2))
xs <- as.matrix(iris[perm, 1:4])
sp <- match(iris$Species[perm], unique(iris$Species[perm]))
ij2 <- matrix(c(2L, 3L, 2L, 1L), 2)
for (model in c("ei", "vi", "eee", "vvv", "efv", "vfv")) {
  r <- lik(model, xs, sp, ij2, shape = shape)
  want <- levels_of(model, xs, sp, ij2, 0.3, shape)
  close_to(r$loglik, want$loglik)
  r0 <- lik(model, xs, sp, matrix(integer(0), 2, 0), shape = shape)
  close_to(r0$loglik, want$loglik[1])
}

# ei: each level's pooled sum of squares grows by the cost hcei_ reports.
nd <- n * (n - 1) / 2
hc <- .Fortran("hcei", x = as.double(x), n = n, p = 4L, ic = seq_len(n), ng = n, ns = n - 1L,
               v = double(4), nd = as.integer(nd), d = double(nd))
ij3 <- rbind(as.integer(hc$x[1:(n - 1)]), as.integer(hc$x[n + 1:(n - 1)]))
r <- lik("ei", x, seq_len(n), ij3)
W <- exp(-2 * r$loglik[-1] / (n * 4))
close_to(diff(c(0, W)), hc$d[1:(n - 1)], 1e-9)
cat("classification likelihoods: all checks passed\n")
