# What the refined subset start does to zor(): the same data, the same
# subset (the same set.seed), once with refine_start = TRUE (EM on the
# subset, then one E-step on all rows, then EM on all rows) and once with
# refine_start = FALSE (one M-step on the subset partition, one E-step on
# all rows, EM on all rows). Per (model, G) it records the log-likelihood
# per row, the full-data EM iterations and the subset EM iterations; per run
# the chosen model, the wall time and the load.
#
#   Rscript bench/refined_start.R [--n 2e4,1e5] [--kinds separated,overlapping,noise]
#                                 [--seeds 1,2,3] [--workers 4] [--models all|four]
#                                 [--compare refine|kmeans] [--lib DIR] [--out DIR]
#
# --compare kmeans compares instead kmeans_start = TRUE (a second start,
# k-means++ on the subset, the better fit kept per model and G) with the
# default single start, both refined; "refined" in the tables then means
# "with the k-means start".
#
# Data: p = 5, four Gaussian clusters with their own covariance matrices
# (the clusters of bench/cluster_scale.R): "separated" as there,
# "overlapping" with the centres three times closer, "noise" the separated
# clusters plus 5% of rows uniform on a box around them, fitted with a noise
# component. The seed draws the data and the subset. Writes DIR/fits.csv
# (one line per fit and variant) and DIR/runs.csv (default
# build-refined/), appending to what is there.

args <- commandArgs(TRUE)
option <- function(name, default) {
  i <- match(name, args)
  if (is.na(i)) default else args[i + 1L]
}
lib <- option("--lib", NA)
suppressPackageStartupMessages({
  if (is.na(lib)) library(zor) else library(zor, lib.loc = lib)
  library(future)
})

simulate <- function(n, kind, seed, p = 5L) {
  set.seed(seed)
  G <- 4L
  centres <- matrix(c(0, 0, 0, 0, 0,
                      6, 0, 2, 0, 0,
                      0, 6, 0, 2, 0,
                      6, 6, -2, 0, 3), G, p, byrow = TRUE)
  if (kind == "overlapping") centres <- centres / 3
  clustered <- if (kind == "noise") round(0.95 * n) else n
  k <- sample.int(G, clustered, replace = TRUE, prob = c(0.4, 0.3, 0.2, 0.1))
  x <- matrix(0, clustered, p)
  for (g in seq_len(G)) {
    rows <- which(k == g)
    A <- matrix(stats::rnorm(p * p, sd = 0.4), p) + diag(g / 2 + 0.5, p)
    x[rows, ] <- matrix(stats::rnorm(length(rows) * p), ncol = p) %*% A +
      rep(centres[g, ], each = length(rows))
  }
  if (kind == "noise") {
    lo <- apply(x, 2, min) - 2
    hi <- apply(x, 2, max) + 2
    x <- rbind(x, sapply(seq_len(p), function(j) stats::runif(n - clustered, lo[j], hi[j])))
  }
  colnames(x) <- paste0("x", seq_len(p))
  x
}

ns <- as.numeric(strsplit(option("--n", "2e4,1e5"), ",")[[1]])
kinds <- strsplit(option("--kinds", "separated,overlapping,noise"), ",")[[1]]
seeds <- as.integer(strsplit(option("--seeds", "1,2,3"), ",")[[1]])
workers <- as.integer(option("--workers", "4"))
models <- switch(option("--models", "all"), four = c("vi", "vvi", "eee", "vvv"),
                 all = eval(formals(zor)$models))
compare <- option("--compare", "refine")
out <- option("--out", "build-refined")
dir.create(out, showWarnings = FALSE, recursive = TRUE)
if (workers > 1) plan(multisession, workers = workers) else plan(sequential)
load <- function() paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")
append_csv <- function(rows, file) {
  path <- file.path(out, file)
  utils::write.table(rows, path, sep = ",", row.names = FALSE, col.names = !file.exists(path),
                     append = file.exists(path))
}

for (n in ns) for (kind in kinds) for (seed in seeds) {
  x <- simulate(n, kind, seed)
  for (refine in c(TRUE, FALSE)) {
    before <- load()
    set.seed(seed)
    seconds <- system.time(fit <- zor(x, models = models, noise = if (kind == "noise") TRUE,
                                      refine_start = refine || compare == "kmeans",
                                      kmeans_start = refine && compare == "kmeans",
                                      verbose = FALSE))[["elapsed"]]
    fits <- do.call(rbind, lapply(fit$fits, function(f) {
      data.frame(n = n, kind = kind, seed = seed, refine = refine, model = f$model, G = f$G,
                 loglik_per_row = f$loglik / n, bic = f$bic,
                 iterations = if (is.null(f$iterations)) NA else f$iterations,
                 subset_iterations = if (is.null(f$start_iterations)) NA else f$start_iterations,
                 start = f$start, other_loglik_per_row = if (is.null(f$other_loglik)) NA else f$other_loglik / n)
    }))
    append_csv(fits, "fits.csv")
    append_csv(data.frame(n = n, kind = kind, seed = seed, refine = refine, workers = workers,
                          seconds = seconds, chosen = sprintf("%s %d", fit$model, fit$components),
                          loglik_per_row = max(fit$loglik[as.character(fit$components), fit$model]) / n,
                          iterations = sum(fits$iterations, na.rm = TRUE),
                          subset_iterations = sum(fits$subset_iterations, na.rm = TRUE),
                          load_before = before, load_after = load(),
                          finished = format(Sys.time(), tz = "UTC")), "runs.csv")
    cat(sprintf("n=%g %s seed %d refine=%s: %.1f s, %s, %d iterations (+%d on the subset)\n", n, kind,
                seed, refine, seconds, paste(fit$model, fit$components), sum(fits$iterations, na.rm = TRUE),
                sum(fits$subset_iterations, na.rm = TRUE)))
  }
}
plan(sequential)

# Summary of everything in DIR: per data kind and n, the choices of both
# variants, the full-data and subset iterations, the wall time, and the
# (model, G) fits whose log-likelihood per row ends lower with the refined
# start than without by more than 1e-3 per row: EM stops at a relative
# change of 1e-5, about 1e-4 per row on these data, so a difference ten
# times that is a different local maximum, not the stopping rule.
fits <- utils::read.csv(file.path(out, "fits.csv"))
runs <- utils::read.csv(file.path(out, "runs.csv"))
key <- c("n", "kind", "seed", "model", "G")
both <- merge(fits[fits$refine, ], fits[!fits$refine, ], by = key, suffixes = c(".r", ".u"))
both$gain <- both$loglik_per_row.r - both$loglik_per_row.u
pair <- merge(runs[runs$refine, ], runs[!runs$refine, ], by = c("n", "kind", "seed"),
              suffixes = c(".r", ".u"))
LOSS <- 1e-3
lines <- c("| n | data | seeds | same choice | choices refined / unrefined | chosen fit's log-likelihood per row, refined - unrefined | full-data iterations refined (+subset) / unrefined | wall s refined / unrefined | fits worse / better by > 1e-3 per row (of all) | largest loss per row |",
           "|---|---|---|---|---|---|---|---|---|---|")
for (n in sort(unique(pair$n))) for (kind in unique(pair$kind)) {
  r <- pair[pair$n == n & pair$kind == kind, ]
  b <- both[both$n == n & both$kind == kind, ]
  if (!nrow(r)) next
  lines <- c(lines, sprintf("| %s | %s | %d | %d | %s / %s | %s | %d (+%d) / %d | %.1f / %.1f | %d / %d (%d) | %.4f |",
                            format(n, big.mark = ",", scientific = FALSE), kind, nrow(r),
                            sum(r$chosen.r == r$chosen.u),
                            paste(r$chosen.r, collapse = ", "), paste(r$chosen.u, collapse = ", "),
                            paste(ifelse(r$chosen.r == r$chosen.u,
                                         sprintf("%.1e", r$loglik_per_row.r - r$loglik_per_row.u), "-"),
                                  collapse = ", "),
                            sum(r$iterations.r), sum(r$subset_iterations.r), sum(r$iterations.u),
                            sum(r$seconds.r), sum(r$seconds.u),
                            sum(b$gain < -LOSS, na.rm = TRUE), sum(b$gain > LOSS, na.rm = TRUE),
                            sum(!is.na(b$gain)),
                            max(0, -min(b$gain, na.rm = TRUE))))
}
worse <- both[!is.na(both$gain) & both$gain < -LOSS, ]
worse <- worse[order(worse$gain), ]
detail <- c("", "Fits that end lower with the refined start (log-likelihood per row, full-data iterations):", "",
            "| n | data | seed | model | G | refined | unrefined | loss per row | iterations refined / unrefined |",
            "|---|---|---|---|---|---|---|---|---|",
            sprintf("| %s | %s | %d | %s | %d | %.5f | %.5f | %.5f | %d / %d |",
                    format(worse$n, big.mark = ",", scientific = FALSE), worse$kind, worse$seed, worse$model,
                    worse$G, worse$loglik_per_row.r, worse$loglik_per_row.u, -worse$gain,
                    worse$iterations.r, worse$iterations.u))
writeLines(c(lines, detail), file.path(out, "summary.md"))
writeLines(c(lines, detail))
