# Wall time and peak resident memory of zor() at scale, beside
# scikit-learn's GaussianMixture on the same data in the same run.
#
#   Rscript bench/cluster_scale.R [--n 1e3,1e4,1e5,1e6] [--workers 1,8]
#                                 [--sides zor,sklearn] [--grids four,all]
#                                 [--refine TRUE|FALSE] [--lib DIR] [--out DIR]
#                                 [--threads T]
#
# --threads T: zor(threads = T), the cores zor() spreads over its workers
# (each fit T %/% workers threads); default 1, one thread per fit.
#
# Data: p = 5, four Gaussian clusters with their own covariance matrices
# (seed 1). zor(): G = 1:9, the four models that correspond to the peer's
# covariance types (vi, vvi, eee, vvv: "four") and all models ("all"), the
# default subset start (refine_start as --refine; --lib: the library to load
# zor from),
# sequential for 1 worker and plan(multisession) for more; each
# configuration runs in its own R process, and the peak memory of that
# process (VmHWM, reset just before the call) and of each worker are read
# from /proc. The workers are started before the clock starts (the start-up
# is reported separately). The peer: GaussianMixture over G = 1..9 and its
# four covariance types, default k-means start, one initialisation, once with
# its defaults (tol 1e-3 on the mean log-likelihood per observation,
# max_iter 100) and once with a tolerance comparable to ours, in one process
# and in a pool of as many processes as our workers. Our EM stops when
# |L' - L| <= 1e-5 (1 + |L|), L the log-likelihood of the data it runs on,
# which zor() divides by a global scale s, or by a scale s_j per column for
# the models fitted per column (R/invariance.R): L = L_caller + n p log s or
# L_caller + n sum_j log s_j. The peer's change is in the mean log-likelihood per row, in
# which the shift cancels, so the comparable tolerance of each (type, G) is
# 1e-5 (1 + |L|) / n with L our scaled log-likelihood of the corresponding
# model (spherical vi, diag vvi, tied eee, full vvv) and G; max_iter 1000
# like ours. Both sides' EM iterations are recorded per fit. Both sides run on the BLAS the
# system selects (reference BLAS unless changed) with one thread.
#
# Writes DIR/results.csv, DIR/table.md and DIR/iterations.md (default
# build-scale/) and prints the tables; per-fit records go to
# DIR/fits_zor_N_GRID_W.csv and DIR/fits_sklearn_N_TOL_W.csv. Runs into an
# existing DIR add their rows to its results (so that the long
# configurations can run apart); the peer's comparable tolerances then come
# from our per-fit records at the same n there. Needs zor, future and
# future.apply installed for R, and /usr/bin/python3 with scikit-learn.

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

FOUR <- c("vi", "vvi", "eee", "vvv")
PEER_TYPE <- c(vi = "spherical", vvi = "diag", eee = "tied", vvv = "full")

# One configuration in this process: prints a CSV line.
child <- function(data, workers, grid, refine, lib, fits_file, threads = 1L) {
  suppressPackageStartupMessages({
    if (is.na(lib)) library(zor) else library(zor, lib.loc = lib)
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
  models <- if (grid == "four") FOUR else eval(formals(zor)$models)
  set.seed(2)
  seconds <- system.time(fit <- zor(x, models = models, refine_start = refine, threads = threads,
                                    verbose = FALSE))[["elapsed"]]
  main_mb <- status_kb("self", "VmHWM") / 1024
  worker_mb <- if (workers > 1) max(vapply(pids, status_kb, 1, "VmHWM")) / 1024 else NA
  sent <- length(serialize(list(fit = x / 2, scale = 1), NULL))
  returned <- length(serialize(fit$fits, NULL)) / length(fit$fits)
  iterations <- sum(vapply(fit$fits, function(f) if (is.null(f$iterations)) 0 else as.numeric(f$iterations), 1),
                    na.rm = TRUE)
  plan(sequential)
  # the log-likelihood the stopping rule saw: that of the data as the fit
  # saw them, divided by one global scale or (the models fitted per column)
  # by a scale per column
  frame <- zor:::invariant_frame(x)
  per_column <- if (exists("COLUMN_SCALED_MODELS", asNamespace("zor")))
    get("COLUMN_SCALED_MODELS", asNamespace("zor")) else character(0)
  shift_of <- function(model) {
    if (model %in% per_column) nrow(x) * sum(log(frame$column_scale)) else
      prod(dim(x)) * log(frame$scale)
  }
  per_fit <- do.call(rbind, lapply(fit$fits, function(f) {
    shift <- shift_of(f$model)
    data.frame(model = f$model, G = f$G, iterations = if (is.null(f$iterations)) NA else f$iterations,
               subset_iterations = if (is.null(f$start_iterations)) NA else f$start_iterations,
               loglik = f$loglik, loglik_scaled = f$loglik + shift,
               bic = if (is.null(f$bic)) NA else f$bic, start = f$start)
  }))
  utils::write.csv(per_fit, fits_file, row.names = FALSE)
  cat(sprintf("%.3f,%.1f,%.1f,%.2f,%s,%d,%.0f,%.0f,%s,%d,%.6g,%s\n", seconds, main_mb, worker_mb, startup,
              paste0(reset, "/", length(pids)), as.integer(iterations), sent, returned, fit$model, fit$components,
              max(fit$bic, na.rm = TRUE), format(fit$loglik[as.character(fit$components), fit$model], digits = 12)))
}

if (identical(args[1], "--child")) {
  child(args[2], as.integer(args[3]), args[4], as.logical(args[5]), args[6], args[7],
        if (length(args) >= 8) as.integer(args[8]) else 1L)
  quit(save = "no")
}

ns <- as.numeric(strsplit(option("--n", "1e3,1e4,1e5,1e6"), ",")[[1]])
workers <- as.integer(strsplit(option("--workers", "1,8"), ",")[[1]])
out <- option("--out", "build-scale")
sides <- strsplit(option("--sides", "zor,sklearn"), ",")[[1]]
grids <- strsplit(option("--grids", "four,all"), ",")[[1]]
refine <- as.logical(option("--refine", "TRUE"))
lib <- option("--lib", NA_character_)
threads <- as.integer(option("--threads", "1"))
if (!is.na(lib)) lib <- normalizePath(lib)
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
  for (grid in grids[rep("zor" %in% sides, length(grids))]) for (w in workers) {
    before <- load()
    fits_file <- file.path(out, sprintf("fits_zor_%g_%s_%d.csv", n, grid, w))
    line <- system2(file.path(R.home("bin"), "Rscript"),
                    c(shQuote(script), "--child", shQuote(data), w, grid, refine, shQuote(lib),
                      shQuote(fits_file), threads), stdout = TRUE, env = env)
    f <- strsplit(tail(line, 1), ",")[[1]]
    fits <- utils::read.csv(fits_file)
    record(side = sprintf("zor %s", grid), n = n, processes = w,
           tol = sprintf("1e-5 relative%s", if (refine) "" else ", unrefined"),
           seconds = as.numeric(f[1]), fits = nrow(fits),
           main_mb = as.numeric(f[2]), worker_mb = suppressWarnings(as.numeric(f[3])), startup = as.numeric(f[4]),
           iterations = as.numeric(f[6]), subset_iterations = sum(fits$subset_iterations, na.rm = TRUE),
           sent_bytes = as.numeric(f[7]), returned_bytes = as.numeric(f[8]),
           chosen = sprintf("%s G=%s", f[9], f[10]), loglik = as.numeric(f[12]),
           load_before = before, load_after = load(), finished = format(Sys.time(), tz = "UTC"))
    cat(sprintf("zor %s n=%g workers=%d: %s s, main %s MB, workers %s MB, chosen %s %s\n", grid, n, w,
                f[1], f[2], f[3], f[9], f[10]))
  }
  if (!("sklearn" %in% sides)) {
    unlink(c(data, bin))
    next
  }
  # the comparable tolerance of every (type, G), from our fit of the
  # corresponding model on the same data
  ours <- list.files(out, full.names = TRUE)
  ours <- ours[startsWith(basename(ours), sprintf("fits_zor_%g_", n))]
  if (!length(ours)) stop("the comparable tolerance needs a zor run at the same n in ", out)
  ours <- utils::read.csv(ours[1])
  ours <- ours[ours$model %in% FOUR, ]
  tols <- data.frame(type = PEER_TYPE[ours$model], G = ours$G,
                     tol = signif(1e-5 * (1 + abs(ours$loglik_scaled)) / n, 4))
  fallback <- stats::median(tols$tol, na.rm = TRUE)
  tols$tol[!is.finite(tols$tol)] <- fallback
  tol_file <- file.path(out, sprintf("tol_%g.csv", n))
  utils::write.table(tols, tol_file, sep = ",", row.names = FALSE, col.names = FALSE, quote = FALSE)
  for (setting in list(c("default", "default"), c(tol_file, "1000"))) for (w in workers) {
    before <- load()
    label <- if (setting[1] == "default") "default 1e-3" else
      sprintf("comparable %.2g-%.2g", min(tols$tol), max(tols$tol))
    fits_file <- file.path(out, sprintf("fits_sklearn_%g_%s_%d.csv", n,
                                        if (setting[1] == "default") "default" else "comparable", w))
    line <- system2("/usr/bin/python3", c(shQuote(py), shQuote(bin), format(n, scientific = FALSE), 5, w,
                                          shQuote(setting[1]), setting[2], shQuote(fits_file)),
                    stdout = TRUE, env = env)
    f <- strsplit(tail(line, 1), ",")[[1]]
    record(side = "sklearn GaussianMixture", n = n, processes = w, tol = label,
           seconds = as.numeric(f[1]), fits = 36L,
           main_mb = as.numeric(f[2]), worker_mb = suppressWarnings(as.numeric(f[3])), startup = NA,
           iterations = as.numeric(f[4]), subset_iterations = NA, sent_bytes = NA, returned_bytes = NA,
           chosen = sprintf("%s unconverged", f[5]), loglik = NA,
           load_before = before, load_after = load(), finished = format(Sys.time(), tz = "UTC"))
    cat(sprintf("sklearn n=%g processes=%d tol=%s: %s s\n", n, w, label, f[1]))
  }
  unlink(c(data, bin))
}

results <- do.call(rbind, rows)
results <- results[order(results$n, !startsWith(results$side, "zor"), results$side, results$tol,
                         results$processes), ]
fmt <- function(r) {
  mem <- if (is.na(r$worker_mb)) sprintf("%.0f MB", r$main_mb) else
    sprintf("%.0f MB (workers <= %.0f)", r$main_mb, r$worker_mb)
  sprintf("| %s | %s | %d | %s | %.1f | %d | %.2f | %s | %.0f | %s | %s |",
          format(r$n, big.mark = ",", scientific = FALSE), r$side, r$processes, r$tol, r$seconds,
          as.integer(r$fits), r$seconds / r$fits, mem, r$iterations,
          if (is.na(r$subset_iterations)) "" else format(r$subset_iterations), r$load_before)
}
table <- c("| n | side | processes | tolerance | wall s | fits | wall s per fit | peak RSS | EM iterations | subset EM iterations | load before |",
           "|---|---|---|---|---|---|---|---|---|---|---|",
           vapply(seq_len(nrow(results)), function(i) fmt(results[i, ]), ""))
# one row per n: wall seconds (EM iterations) for each side and process count
cell <- function(r) {
  if (!nrow(r)) return("")
  sprintf("%.1f s (%.0f it.)", r$seconds[1], r$iterations[1])
}
columns <- list(list("zor four", "^1e-5"), list("zor all", "^1e-5"),
                list("sklearn GaussianMixture", "^default"), list("sklearn GaussianMixture", "^comparable"))
names(columns) <- c("zor, 4 models", "zor, all models", "sklearn default tol", "sklearn comparable tol")
wide <- c(paste0("| n | ", paste(unlist(lapply(names(columns), function(side) sprintf("%s, %d proc.", side, workers))),
                                  collapse = " | "), " |"),
          paste0("|", strrep("---|", 1L + length(columns) * length(workers))))
for (n in sort(unique(results$n))) {
  cells <- unlist(lapply(columns, function(cl) lapply(workers, function(w) {
    pick <- results$n == n & results$side == cl[[1]] & results$processes == w & grepl(cl[[2]], results$tol)
    cell(results[which(pick)[sum(pick)], , drop = FALSE])
  })))
  wide <- c(wide, sprintf("| %s | %s |", format(n, big.mark = ",", scientific = FALSE), paste(cells, collapse = " | ")))
}
# iterations of every (model, G): ours on all rows (+ on the subset), the
# peer's with either tolerance, from the one-process runs (the fits do not
# depend on the plan)
iteration_table <- function(n) {
  read <- function(name) {
    path <- file.path(out, name)
    if (file.exists(path)) utils::read.csv(path) else NULL
  }
  ours <- read(sprintf("fits_zor_%g_four_%d.csv", n, workers[1]))
  if (is.null(ours)) ours <- read(sprintf("fits_zor_%g_all_%d.csv", n, workers[1]))
  peer <- list(default = read(sprintf("fits_sklearn_%g_default_%d.csv", n, workers[1])),
               comparable = read(sprintf("fits_sklearn_%g_comparable_%d.csv", n, workers[1])))
  if (is.null(ours)) return(character(0))
  lines <- c(sprintf("n = %s:", format(n, big.mark = ",", scientific = FALSE)), "",
             "| model (peer) | G | zor iterations (+ subset) | zor loglik/row | sklearn default | sklearn comparable (tol) | sklearn comparable loglik/row |",
             "|---|---|---|---|---|---|---|")
  for (m in FOUR) for (g in 1:9) {
    o <- ours[ours$model == m & ours$G == g, ]
    pk <- function(which, field) {
      d <- peer[[which]]
      if (is.null(d)) return(NA)
      v <- d[d$type == PEER_TYPE[[m]] & d$G == g, field]
      if (length(v)) v[1] else NA
    }
    lines <- c(lines, sprintf("| %s (%s) | %d | %s (+%s) | %.5f | %s | %s (%.2g) | %.5f |", m, PEER_TYPE[[m]], g,
                              format(o$iterations[1]), format(o$subset_iterations[1]), o$loglik[1] / n,
                              format(pk("default", "iterations")), format(pk("comparable", "iterations")),
                              pk("comparable", "tol"), pk("comparable", "loglik_per_row")))
  }
  c(lines, "")
}
iterations <- unlist(lapply(sort(unique(results$n)), iteration_table))
writeLines(c(table, "", wide), file.path(out, "table.md"))
writeLines(iterations, file.path(out, "iterations.md"))
writeLines(c(table, "", wide))
cat(sprintf("\ncores: %d; load average at the end: %s; results in %s\n", parallel::detectCores(), load(), out))
