# One configuration of the peer comparison, timed inside R: the library's
# routine through .Fortran (as R code calls it) and, for agglomeration, R's
# own stats::hclust. Writes the data set it times to DIR so that the Python
# side times the peers on the very same numbers.
#
#   Rscript peers_zor.R LIB DIR TASK n p G k1 k2 reps
#
# TASK is em-vi, em-eee, em-vvv, em-vvi (k1 < k2 EM iterations, k2 = 0 to calibrate
# it; the time per iteration is the difference of the two runs over the
# difference of the iteration counts, which removes the cost of copying
# arguments in and out) or hc-ei, hc-vi,
# hc-vvv (the whole hierarchy from singletons; k1, k2 unused).
# Appends "routine,implementation,n,p,G,rep,seconds" lines to DIR/timings.csv.
args <- commandArgs(trailingOnly = TRUE)
lib <- args[1]
dir <- args[2]
task <- args[3]
n <- as.integer(args[4]); p <- as.integer(args[5]); G <- as.integer(args[6])
k1 <- as.integer(args[7]); k2 <- as.integer(args[8]); reps <- as.integer(args[9])
dyn.load(lib)

# Mixture of G Gaussians: means 4 N(0, I), x = mean + A_k e with A_k lower
# triangular (diagonal 0.5..1.5, off-diagonal 0.3 N(0, 1)); observation i from
# component ((i - 1) mod G) + 1. Start: 0.7 on the true component.
make_data <- function(n, p, G, seed) {
  set.seed(seed)
  centre <- matrix(4 * rnorm(p * G), p, G)
  label <- ((seq_len(n) - 1L) %% G) + 1L
  x <- matrix(0, n, p)
  for (k in seq_len(G)) {
    A <- matrix(0.3 * rnorm(p * p), p, p)
    A[upper.tri(A)] <- 0
    diag(A) <- 0.5 + runif(p)
    rows <- which(label == k)
    e <- matrix(rnorm(length(rows) * p), length(rows), p)
    x[rows, ] <- sweep(e %*% t(A), 2, centre[, k], "+")
  }
  z <- matrix(if (G > 1) 0.3 / (G - 1) else 1, n, G)
  z[cbind(seq_len(n), label)] <- 0.7
  list(x = x, z = z)
}

stem <- file.path(dir, sprintf("data_n%d_p%d_G%d", n, p, G))
data <- make_data(n, p, G, seed = n + 7L * p + 131L * G)
writeBin(as.vector(data$x), paste0(stem, "_x.bin"))
writeBin(as.vector(data$z), paste0(stem, "_z.bin"))
x <- data$x
storage.mode(x) <- "double"

record <- function(routine, impl, rep, seconds) {
  cat(sprintf("%s,%s,%d,%d,%d,%d,%.9g\n", routine, impl, n, p, G, rep, seconds),
      file = file.path(dir, "timings.csv"), append = TRUE)
}
elapsed <- function(expr) {  # wall clock, microsecond resolution
  t0 <- Sys.time()
  value <- expr
  list(seconds = as.numeric(Sys.time()) - as.numeric(t0), value = value)
}

em_call <- function(model, maxi) {
  switch(model,
    vi = .Fortran("mevi", x = x, z = data$z, n = n, p = p, G = G, eps = 0, tol = 0,
                  maxi = as.integer(maxi), w = double(n * G), mu = double(p)),
    eee = .Fortran("meeee", x = x, z = data$z, n = n, p = p, G = G, eps = 0, tol = 0,
                   maxi = as.integer(maxi), mu = double(p * G), sigma = double(p * p),
                   pro = double(G), w = double(p)),
    vvv = .Fortran("mevvv", x = x, z = data$z, n = n, p = p, G = G, eps = 0, tol = 0,
                   maxi = as.integer(maxi), dens = double(n * G), mk = double(p),
                   U = double(p * p), w = double(p)),
    vvi = .Fortran("mevvi", x = x, z = data$z, n = n, p = p, G = G, eps = 0, tol = 0,
                   maxi = as.integer(maxi), mu = double(p * G), sigsq = double(p * G),
                   pro = double(G)))
}
em_routine <- c(vi = "mevi", eee = "meeee", vvv = "mevvv", vvi = "mevvi")

if (startsWith(task, "em-")) {
  model <- sub("em-", "", task)
  routine <- em_routine[[model]]
  em_call(model, k1)  # warm-up: first-touch page faults, lazy symbol binding
  # k2 (when given as 0): enough iterations that the two runs differ by about
  # 0.4 s, well above the noise of copying the arguments in and out.
  if (k2 <= k1) {
    a <- elapsed(em_call(model, k1))
    b <- elapsed(em_call(model, k1 + 4L))
    per <- max((b$seconds - a$seconds) / max(b$value$maxi - a$value$maxi, 1L), 1e-6)
    k2 <- k1 + as.integer(min(300, max(4, ceiling(0.4 / per))))
  }
  writeLines(as.character(k2), paste0(stem, "_", model, "_k2.txt"))  # the same for the peer
  for (rep in seq_len(reps)) {
    invisible(gc())
    short <- elapsed(em_call(model, k1))
    invisible(gc())
    long <- elapsed(em_call(model, k2))
    iterations <- long$value$maxi - short$value$maxi
    record(paste0(routine, "_"), "zor", rep, (long$seconds - short$seconds) / iterations)
  }
  # Probabilities after k2 + 1 iterations, for the check against scikit-learn
  # started from the M-step on the same z and run for k2 iterations.
  check <- em_call(model, k2 + 1)
  writeBin(as.vector(check$z), paste0(stem, "_", model, "_zor_z.bin"))
} else if (task == "hc-ei") {
  nd <- as.integer(max(n * (n - 1) / 2, 3 * (n - 1)))
  ic <- seq_len(n)
  for (rep in seq_len(reps)) {
    run <- elapsed(.Fortran("hcei", x = x, n = n, p = p, ic = ic, ng = n, ns = n - 1L,
                            v = double(p), nd = nd, d = double(nd)))
    record("hcei_", "zor", rep, run$seconds)
    # Ward's criterion on squared distances: hclust's ward.D heights are twice
    # the increases of the within-group sum of squares.
    ward <- elapsed(hclust(dist(x)^2, method = "ward.D"))
    record("hcei_", "hclust", rep, ward$seconds)
    # fastcluster's hclust, the fastest Ward peer: the same call, its own
    # implementation (Debian's r-cran-fastcluster)
    if (requireNamespace("fastcluster", quietly = TRUE)) {
      fast <- elapsed(fastcluster::hclust(dist(x)^2, method = "ward.D"))
      record("hcei_", "fastcluster", rep, fast$seconds)
    }
  }
  if (requireNamespace("fastcluster", quietly = TRUE)) {
    agree_fast <- max(abs(sort(2 * run$value$d[seq_len(n - 1L)]) - sort(fast$value$height)) /
                        max(fast$value$height))
    cat(sprintf("hcei_,fastcluster,%d,%d,%d,%.3g\n", n, p, G, agree_fast),
        file = file.path(dir, "checks.csv"), append = TRUE)
  }
  cost <- run$value$d[seq_len(n - 1L)]
  writeBin(cost, paste0(stem, "_hcei_cost.bin"))
  agree <- max(abs(sort(2 * cost) - sort(ward$value$height)) / max(ward$value$height))
  cat(sprintf("hcei_,hclust,%d,%d,%d,%.3g\n", n, p, G, agree),
      file = file.path(dir, "checks.csv"), append = TRUE)
} else if (task == "hc-vi") {
  nd <- as.integer(max(n * (n - 1) / 2, 3 * (n - 1)))
  for (rep in seq_len(reps)) {
    run <- elapsed(.Fortran("hcvi", x = x, n = n, p = p, ic = seq_len(n), ng = n,
                            ns = n - 1L, alpha = 1, v = double(p), nd = nd, d = double(nd)))
    record("hcvi_", "zor", rep, run$seconds)
  }
} else if (task == "hc-vvv") {
  nd <- as.integer(max(n * (n - 1) / 2, 3 * (n - 1)))
  xw <- cbind(x, 0)  # the routine's extra work column
  for (rep in seq_len(reps)) {
    run <- elapsed(.Fortran("hcvvv", x = xw, n = n, p = p, ic = seq_len(n), ng = n,
                            ns = n - 1L, alpha = 1, beta = 1, v = double(p),
                            ut = double(p * p), uw = double(p * p), uc = double(p * p),
                            nd = nd, d = double(nd)))
    record("hcvvv_", "zor", rep, run$seconds)
  }
} else {
  stop("unknown task ", task)
}
