# Writes the R package's results for the cross-language test: for each data
# set, the data, the given starts and what zor(), em() and hc() return on
# them, every double as a hexadecimal literal ("%a") so that nothing is
# rounded on the way. Usage: Rscript reference.R <R library> <output file>
args <- commandArgs(trailingOnly = TRUE)
library(zor, lib.loc = args[1])
out <- file(args[2], "w")
put <- function(key, v) {
  v <- as.vector(v)
  text <- if (is.character(v)) v else ifelse(is.na(v), "NA", sprintf("%a", as.double(v)))
  writeLines(paste(c(key, length(v), text), collapse = " "), out)
}

# the main job with its defaults, and with the default prior
main_jobs <- function(name, x, noise, prior = TRUE) {
  jobs <- list(zor = NULL)
  if (prior) jobs[["zor prior"]] <- prior_control()
  for (job in names(jobs)) {
    # the subset a larger set agglomerates is drawn with R's generator
    set.seed(7)
    fit <- suppressWarnings(zor(x, noise = noise, verbose = FALSE, prior = jobs[[job]]))
    key <- paste(name, job)
    put(paste(key, "bic"), fit$bic)
    put(paste(key, "icl"), fit$icl)
    put(paste(key, "loglik"), fit$loglik)
    put(paste(key, "model"), fit$model)
    put(paste(key, "G"), fit$components)
    put(paste(key, "classification"), fit$classification)
    put(paste(key, "uncertainty"), fit$uncertainty)
    put(paste(key, "rows"), if (is.null(fit$start$rows)) NA else fit$start$rows)
    par <- fit$parameters
    for (v in intersect(c("mu", "sigmasq", "sigma", "pro", "scale", "shape", "orientation"), names(par))) {
      put(paste(key, v), par[[v]])
    }
  }
}

set.seed(31)
simulated <- rbind(matrix(rnorm(300, 0, 1), 150, 2), matrix(rnorm(200, 6, 0.7), 100, 2),
                   cbind(runif(50, -8, 14), runif(50, -8, 14)))
sets <- list(faithful = list(x = as.matrix(faithful), G = 3L, noise = FALSE),
             iris = list(x = as.matrix(iris[, 1:4]), G = 3L, noise = FALSE),
             simulated = list(x = simulated, G = 2L, noise = TRUE))
models <- zor:::MODEL_NAMES
for (name in names(sets)) {
  s <- sets[[name]]
  x <- s$x
  dimnames(x) <- NULL
  put(paste(name, "x"), x)
  put(paste(name, "dim"), dim(x))
  # given starts: a partition (k-means labels, deterministic from the seed)
  # and responsibilities (a smoothed copy of that partition)
  set.seed(1)
  labels <- kmeans(x, s$G, nstart = 5)$cluster
  z <- 0.8 * outer(labels, seq_len(s$G), "==") + 0.2 / s$G
  put(paste(name, "labels"), labels)
  put(paste(name, "z"), z)
  for (m in models) for (kind in c("labels", "z")) {
    start <- if (kind == "labels") labels else z
    fit <- suppressWarnings(zor(x, G = s$G, models = m, start = start, noise = s$noise,
                                verbose = FALSE))
    key <- paste(name, m, kind)
    put(paste(key, "loglik"), fit$loglik)
    if (is.na(fit$model)) next
    put(paste(key, "classification"), fit$classification)
    put(paste(key, "z"), fit$z)
    par <- fit$parameters
    for (v in intersect(c("mu", "sigmasq", "sigma", "pro", "scale", "shape", "orientation"), names(par))) {
      put(paste(key, v), par[[v]])
    }
  }
  # the agglomeration's merges, on the data and on the data zor() agglomerates
  frame <- zor:::invariant_frame(x)
  for (m in c("ei", "vi", "eee", "vvv")) {
    put(paste(name, "hc", m), suppressWarnings(hc(x, m))$merge)
    put(paste(name, "hc start", m), suppressWarnings(hc(frame$start, m))$merge)
  }
  main_jobs(name, x, s$noise)
}

# columns whose spreads differ by twelve orders of magnitude, one gross
# outlier; and a set larger than the agglomerated subset, with noise
set.seed(5)
scales <- rbind(cbind(rnorm(120, 0, 1e-6), rnorm(120, 0, 1e6), rnorm(120, 3, 1)),
                cbind(rnorm(80, 4e-6, 1e-6), rnorm(80, 5e6, 1e6), rnorm(80, 0, 1)),
                c(1e-2, 1e12, 1e4))
set.seed(6)
large <- rbind(matrix(rnorm(3000, 0, 1), 1500, 2), matrix(rnorm(1600, 5, 0.8), 800, 2),
               cbind(runif(200, -6, 12), runif(200, -6, 12)))
for (name in c("scales", "large")) {
  x <- get(name)
  put(paste(name, "x"), x)
  put(paste(name, "dim"), dim(x))
  main_jobs(name, x, name == "large", prior = name == "scales")
}
close(out)
