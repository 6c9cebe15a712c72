# Wall time and peak resident memory of zor() at scale, beside
# scikit-learn's GaussianMixture on the same data in the same run.
#
#   Rscript bench/cluster_scale.R [--n 1e3,1e4,1e5,1e6] [--workers 1,8]
#                                 [--threads T] [--sides zor,sklearn] [--out DIR]
#
# --threads T: zor(threads = T), the cores zor() spreads over its workers
# (each fit T %/% workers threads); default 1, one thread per fit.
#
# Data: p = 5, four Gaussian clusters with their own covariance matrices
# (seed 1). zor(): G = 1:9, all six models, the default subset start,
# sequential for 1 worker and plan(multisession) for more; each
# configuration runs in its own R process, and the peak memory of that
# process (VmHWM, reset just before the call) and of each worker are read
# from /proc. The workers are started before the clock starts (the start-up
# is reported separately). The peer: GaussianMixture over G = 1..9 and its
# four covariance types, default k-means start, one initialisation, once with
# its defaults (tol 1e-3 on the mean log-likelihood per observation,
# max_iter 100) and once with a tolerance comparable to ours (our EM stops
# at a relative change of 1e-5 in the log-likelihood; per observation that
# is 1e-5 |loglik| / n, with max_iter 1000 like ours), in one process and in
# a pool of as many processes as our workers. Both sides run on the BLAS the
# system selects (reference BLAS unless changed) with one thread.
#
# Writes DIR/results.csv and DIR/table.md (default build-scale/) and prints
# the table. Runs into an existing DIR add their rows to its results (so that
# the long configurations can run apart); the peer's comparable tolerance
# then comes from our fit at the same n recorded there. Needs zor, future and future.apply installed for R, and
# /usr/bin/python3 with scikit-learn.

args <- commandArgs(TRUE)
option <- function(name, default) {
  i <- match(name, args)
  if (is.na(i)) default else args[i + 1L]
}

simulate <- function(n, p = 5L, seed = 1L) {
  set.seed(seed)
  G <- 4L
  centres <- matrix(c(0, 0, 0, 0, 0,
                      6, 0, 2, 0, 0,
                      0, 6, 0, 2, 0,
                      6, 6, -2, 0, 3), G, p, byrow = TRUE)
  k <- sample.int(G, n, replace = TRUE, prob = c(0.4, 0.3, 0.2, 0.1))
  x <- matrix(0, n, p)
  for (g in seq_len(G)) {
    rows <- which(k == g)
    A <- matrix(stats::rnorm(p * p, sd = 0.4), p) + diag(g / 2 + 0.5, p)
    x[rows, ] <- matrix(stats::rnorm(length(rows) * p), ncol = p) %*% A +
      rep(centres[g, ], each = length(rows))
  }
  colnames(x) <- paste0("x", seq_len(p))
  x
}

status_kb <- function(pid, field) {
  line <- grep(paste0("^", field, ":"), tryCatch(readLines(sprintf("/proc/%s/status", pid)),
                                                error = function(e) character(0)), value = TRUE)
  if (!length(line)) return(NA_real_)
  as.numeric(strsplit(trimws(sub(".*:", "", line)), " +")[[1]][1])
}

# One configuration in this process: prints a CSV line.
child <- function(data, workers, threads = 1L) {
  suppressPackageStartupMessages({
    library(zor)
    library(future)
  })
  x <- readRDS(data)
  t0 <- Sys.time()
  if (workers > 1) plan(multisession, workers = workers)
  startup <- as.numeric(Sys.time() - t0, units = "secs")
  # warm the workers so that their start-up is not timed, and learn their
  # process ids (each task waits, so that every worker takes one)
  pids <- if (workers > 1) unique(unlist(future.apply::future_lapply(seq_len(workers), function(i) {
    Sys.sleep(1)
    Sys.getpid()
  }, future.chunk.size = 1L))) else integer(0)
  gc()
  reset <- tryCatch({ writeLines("5", "/proc/self/clear_refs"); TRUE }, error = function(e) FALSE)
  set.seed(2)
  seconds <- system.time(fit <- zor(x, verbose = FALSE, threads = threads))[["elapsed"]]
  main_mb <- status_kb("self", "VmHWM") / 1024
  worker_mb <- if (workers > 1) max(vapply(pids, status_kb, 1, "VmHWM")) / 1024 else NA
  sent <- length(serialize(list(fit = x / 2, scale = 1), NULL))
  returned <- length(serialize(fit$fits, NULL)) / length(fit$fits)
  iterations <- sum(vapply(fit$fits, function(f) if (is.null(f$iterations)) 0 else as.numeric(f$iterations), 1),
                    na.rm = TRUE)
  plan(sequential)
  per_fit <- do.call(rbind, lapply(fit$fits, function(f) {
    data.frame(model = f$model, G = f$G, iterations = if (is.null(f$iterations)) NA else f$iterations,
               loglik = f$loglik, bic = if (is.null(f$bic)) NA else f$bic, start = f$start)
  }))
  utils::write.csv(per_fit, sub("\\.rds$", sprintf("_fits_%d.csv", workers), data), row.names = FALSE)
  cat(sprintf("%.3f,%.1f,%.1f,%.2f,%s,%d,%.0f,%.0f,%s,%d,%.6g,%s\n", seconds, main_mb, worker_mb, startup,
              paste0(reset, "/", length(pids)), as.integer(iterations), sent, returned, fit$model, fit$components,
              max(fit$bic, na.rm = TRUE), format(fit$loglik[as.character(fit$components), fit$model], digits = 12)))
}

if (identical(args[1], "--child")) {
  child(args[2], as.integer(args[3]), as.integer(args[4]))
  quit(save = "no")
}

ns <- as.numeric(strsplit(option("--n", "1e3,1e4,1e5,1e6"), ",")[[1]])
workers <- as.integer(strsplit(option("--workers", "1,8"), ",")[[1]])
threads <- as.integer(option("--threads", "1"))
out <- option("--out", "build-scale")
sides <- strsplit(option("--sides", "zor,sklearn"), ",")[[1]]
dir.create(out, showWarnings = FALSE, recursive = TRUE)
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
py <- file.path(dirname(script), "cluster_scale_py.py")
env <- c("OMP_NUM_THREADS=1", "OPENBLAS_NUM_THREADS=1", "MKL_NUM_THREADS=1")
load <- function() paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")

previous <- file.path(out, "results.csv")
rows <- if (file.exists(previous)) list(utils::read.csv(previous, stringsAsFactors = FALSE)) else list()
record <- function(...) {
  rows[[length(rows) + 1L]] <<- data.frame(..., stringsAsFactors = FALSE)
  utils::write.csv(do.call(rbind, rows), file.path(out, "results.csv"), row.names = FALSE)
}
for (n in ns) {
  x <- simulate(n)
  data <- file.path(out, sprintf("data_%g.rds", n))
  saveRDS(x, data)
  bin <- file.path(out, sprintf("data_%g.bin", n))
  writeBin(as.vector(x), bin)
  earlier <- do.call(rbind, rows)
  loglik_per_row <- if (length(earlier) && any(earlier$n == n & earlier$side == "zor zor"))
    earlier$loglik[earlier$n == n & earlier$side == "zor zor"][1] / n else NA_real_
  for (w in workers[rep("zor" %in% sides, length(workers))]) {
    before <- load()
    line <- system2(file.path(R.home("bin"), "Rscript"),
                    c(shQuote(script), "--child", shQuote(data), w, threads), stdout = TRUE, env = env)
    f <- strsplit(tail(line, 1), ",")[[1]]
    loglik_per_row <- as.numeric(f[12]) / n
    record(side = if (threads > 1) sprintf("zor zor, %d threads", threads) else "zor zor",
           n = n, processes = w, tol = "1e-5 relative", seconds = as.numeric(f[1]),
           main_mb = as.numeric(f[2]), worker_mb = as.numeric(f[3]), startup = as.numeric(f[4]),
           iterations = as.numeric(f[6]), sent_bytes = as.numeric(f[7]), returned_bytes = as.numeric(f[8]),
           chosen = sprintf("%s G=%s", f[9], f[10]), loglik = as.numeric(f[12]),
           load_before = before, load_after = load(), finished = format(Sys.time(), tz = "UTC"))
    cat(sprintf("zor n=%g workers=%d threads=%d: %s s, main %s MB, workers %s MB, chosen %s %s\n", n, w, threads, f[1], f[2], f[3], f[9], f[10]))
  }
  if (!("sklearn" %in% sides)) {
    unlink(c(data, bin))
    next
  }
  comparable <- signif(1e-5 * abs(loglik_per_row), 3)
  for (setting in list(c("default", "default"), c(format(comparable), "1000"))) for (w in workers) {
    before <- load()
    line <- system2("/usr/bin/python3", c(shQuote(py), shQuote(bin), format(n, scientific = FALSE), 5, w,
                                          setting), stdout = TRUE, env = env)
    f <- strsplit(tail(line, 1), ",")[[1]]
    record(side = "sklearn GaussianMixture", n = n, processes = w,
           tol = if (setting[1] == "default") "default 1e-3" else setting[1], seconds = as.numeric(f[1]),
           main_mb = as.numeric(f[2]), worker_mb = as.numeric(f[3]), startup = NA,
           iterations = as.numeric(f[4]), sent_bytes = NA, returned_bytes = NA,
           chosen = sprintf("%s unconverged", f[5]), loglik = NA,
           load_before = before, load_after = load(), finished = format(Sys.time(), tz = "UTC"))
    cat(sprintf("sklearn n=%g processes=%d tol=%s: %s s\n", n, w, setting[1], f[1]))
  }
  unlink(c(data, bin))
}

results <- do.call(rbind, rows)
side_order <- paste(results$side, results$tol)
results <- results[order(results$n, side_order != "zor zor 1e-5 relative", side_order,
                         results$processes), ]
fmt <- function(r) {
  mem <- if (is.na(r$worker_mb)) sprintf("%.0f MB", r$main_mb) else
    sprintf("%.0f MB (workers <= %.0f)", r$main_mb, r$worker_mb)
  sprintf("| %s | %s | %d | %s | %.1f | %s | %.0f | %s |", format(r$n, big.mark = ",", scientific = FALSE),
          r$side, r$processes, r$tol, r$seconds, mem, r$iterations, r$load_before)
}
table <- c("| n | side | processes | tolerance | wall s | peak RSS | EM iterations | load before |",
           "|---|---|---|---|---|---|---|---|",
           vapply(seq_len(nrow(results)), function(i) fmt(results[i, ]), ""))
# one row per n: wall seconds and the peak resident memory of the calling
# process (and of the largest worker) for each side and process count
cell <- function(r) {
  if (!nrow(r)) return("")
  mem <- if (is.na(r$worker_mb[1])) sprintf("%.0f MB", r$main_mb[1]) else
    sprintf("%.0f / %.0f MB", r$main_mb[1], r$worker_mb[1])
  sprintf("%.1f s (%s)", r$seconds[1], mem)
}
columns <- list(list("zor zor", "1e-5 relative"), list("sklearn GaussianMixture", "default 1e-3"),
                list("sklearn GaussianMixture", "comparable"))
wide <- c(paste0("| n | ", paste(unlist(lapply(c("zor", "sklearn default tol", "sklearn comparable tol"),
                                                function(side) sprintf("%s, %d proc.", side, workers))),
                                  collapse = " | "), " |"),
          paste0("|", strrep("---|", 1L + 3L * length(workers))))
for (n in sort(unique(results$n))) {
  cells <- unlist(lapply(columns, function(cl) lapply(workers, function(w) {
    pick <- results$n == n & results$side == cl[[1]] & results$processes == w &
      (if (cl[[2]] == "comparable") !results$tol %in% c("1e-5 relative", "default 1e-3") else results$tol == cl[[2]])
    cell(results[pick, , drop = FALSE])
  })))
  wide <- c(wide, sprintf("| %s | %s |", format(n, big.mark = ",", scientific = FALSE), paste(cells, collapse = " | ")))
}
writeLines(c(table, "", wide), file.path(out, "table.md"))
writeLines(c(table, "", wide))
cat(sprintf("\ncores: %d; load average at the end: %s; results in %s\n", parallel::detectCores(), load(), out))
