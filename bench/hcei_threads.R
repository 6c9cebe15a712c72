# hcei_ on one and on eight threads (ZOR_THREADS) against fastcluster's
# hclust(dist(x)^2, "ward.D") (Debian's r-cran-fastcluster), interleaved
# repetition by repetition on the same data (p = 5, five clusters), medians
# of three; stops unless the merge costs on eight threads are those of one,
# bit for bit. One line per n.
#
#   Rscript bench/hcei_threads.R path/to/libzor.so
args <- commandArgs(TRUE)
dyn.load(args[1])
for (n in c(8000L, 16000L)) {
  set.seed(n)
  G <- 5L
  p <- 5L
  centre <- matrix(4 * rnorm(p * G), p, G)
  label <- ((seq_len(n) - 1L) %% G) + 1L
  x <- t(centre[, label]) + matrix(rnorm(n * p), n, p)
  nd <- as.integer(max(n * (n - 1) / 2, 3 * (n - 1)))
  seconds <- list()
  for (rep in 1:3) for (side in c("t1", "t8", "fastcluster")) {
    if (side == "fastcluster") {
      t <- system.time(fastcluster::hclust(dist(x)^2, method = "ward.D"))[["elapsed"]]
    } else {
      Sys.setenv(ZOR_THREADS = if (side == "t1") "1" else "8")
      t <- system.time(r <- .Fortran("hcei", x = x, n = n, p = p, ic = seq_len(n), ng = n,
                                     ns = n - 1L, v = double(p), nd = nd,
                                     d = double(nd)))[["elapsed"]]
      Sys.unsetenv("ZOR_THREADS")
      costs <- r$d[seq_len(n - 1L)]
      if (side == "t1") one <- costs else stopifnot(identical(costs, one))
    }
    seconds[[side]] <- c(seconds[[side]], t)
  }
  m <- sapply(seconds, median)
  cat(sprintf(paste("n=%d medians: 1 thread %.3f s, 8 threads %.3f s, fastcluster %.3f s;",
                    "8/1 = %.2f, 8 threads/fastcluster = %.2f, 1 thread/fastcluster = %.2f; load %s\n"),
              n, m[["t1"]], m[["t8"]], m[["fastcluster"]], m[["t8"]] / m[["t1"]],
              m[["t8"]] / m[["fastcluster"]], m[["t1"]] / m[["fastcluster"]],
              readLines("/proc/loadavg")))
}
