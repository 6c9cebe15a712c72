# The log-space E-steps against the plain ones: their cost per EM iteration,
# what zor() gains and costs with each log_space setting, and the cases of
# issue 30 (a rare value, a row far below exp's range, an outlier between two
# far groups, densities above it).
#
#   Rscript bench/log_space.R [library path]     (digits: needs python3-sklearn)
args <- commandArgs(TRUE)
suppressMessages(library(zor, lib.loc = if (length(args)) args[1] else NULL))
cat("uptime:", system("uptime", intern = TRUE), "\n\n")
timed <- function(expr) system.time(expr)[["elapsed"]]

cat("EM iterations, n = 1e5, p = 5, G = 5, 20 iterations (median of 3):\n")
set.seed(2); n <- 1e5; p <- 5; G <- 5
cl <- sample(G, n, TRUE); x <- matrix(rnorm(n * p), n) + 3 * cl
z <- diag(G)[cl, ] * 0.8 + 0.04
for (m in c("vi", "vvi", "eee", "vvv", "vev")) {
  plain <- median(replicate(3, timed(suppressWarnings(em(x, z, m, maxi = 20L, tol = 0)))))
  log <- median(replicate(3, timed(suppressWarnings(em(x, z, m, maxi = 20L, tol = 0, log_space = TRUE)))))
  cat(sprintf("  %-4s plain %.3f s  log space %.3f s  ratio %.2f\n", m, plain, log, log / plain))
}

digits <- tryCatch({
  f <- tempfile(fileext = ".csv")
  system2(if (file.exists("/usr/bin/python3")) "/usr/bin/python3" else "python3", c("-c", shQuote(paste0(
    "from sklearn.datasets import load_digits; import numpy as np; d = load_digits(); ",
    "X = d.data[:, d.data.std(0) > 0]; np.savetxt('", f, "', np.column_stack([X, d.target]), delimiter=',', fmt='%g')"))))
  d <- as.matrix(utils::read.csv(f, header = FALSE))
  list(x = d[, -ncol(d)], y = d[, ncol(d)])
}, error = function(e) NULL, warning = function(w) NULL)

set.seed(3); sim <- matrix(rnorm(1e4 * 5), 1e4) + 2.5 * sample(4, 1e4, TRUE)
set.seed(1); rare <- cbind(matrix(rnorm(2000 * 5), 2000), c(16, rep(0, 1999)))
sets <- list(faithful = faithful, iris = iris[, 1:4], "simulated 1e4 x 5" = sim,
             "one rare value (2000 x 6)" = rare)
if (!is.null(digits)) sets$"digits (1797 x 61)" <- digits$x
cat("\nzor() with each log_space setting:\n")
for (name in names(sets)) {
  for (mode in list(TRUE, NA, FALSE)) {
    t <- timed(fit <- suppressWarnings(zor(sets[[name]], verbose = FALSE, log_space = mode)))
    cause <- fit$cause[nzchar(fit$cause)]
    cat(sprintf("  %-26s log_space = %-5s %6.1f s  cells fitted %2d of %d, in log space %2d, broke down %2d, collapsed %2d\n",
                name, format(mode), t, sum(!is.na(fit$bic)), length(fit$bic),
                sum(fit$log_space, na.rm = TRUE),
                sum(cause %in% c("zor_breakdown", "zor_underflow", "zor_no_likelihood")),
                sum(cause == "zor_collapse")))
  }
}

cat("\nthe cases of issue 30:\n")
e <- estep(matrix(c(0, .5, -.3, 38.7)), "ei", mu = matrix(c(0, 1), 1), sigmasq = 1,
           pro = c(.5, .5), log_space = TRUE)
cat(sprintf("  38.7 standard deviations out: log-likelihood %.3f\n", e$loglik))
set.seed(30)
out <- matrix(c(rnorm(20000), rnorm(20000, 100), 50))
start <- cbind(c(rep(1, 20000), rep(0, 20000), 1), c(rep(0, 20000), rep(1, 20000), 0))
for (m in c("ei", "vi", "vvv", "vvi")) {
  a <- suppressWarnings(em(out, start, m)); b <- em(out, start, m, log_space = TRUE)
  cat(sprintf("  outlier at 50, model %s: plain %s after %d iterations; log space %s after %d\n",
              m, a$status, a$iterations, b$status, b$iterations))
}
set.seed(50); tight <- matrix(rnorm(50 * 50, sd = 1e-7), 50)
h <- estep(tight, "vvv", mu = matrix(0, 50, 1), sigma = array(diag(1e-14, 50), c(50, 50, 1)),
           pro = 1, eps = 0, log_space = TRUE)
cat(sprintf("  p = 50, variances 1e-14, 50 rows (set.seed(50)): log-likelihood %.6f\n", h$loglik))
