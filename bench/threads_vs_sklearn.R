# The table of "Threads against scikit-learn" in the README from two
# bench/peers --mixture runs of the same grid, the library on the same
# threads in both and scikit-learn on one and on eight OpenBLAS threads:
# for each model, n and p, zor's time per EM iteration (median over both
# runs' repetitions) over the peer's better median, with the peer's thread
# count that gave it.
#
#   Rscript bench/threads_vs_sklearn.R DIR-PEER-1-THREAD DIR-PEER-8-THREADS
args <- commandArgs(trailingOnly = TRUE)
read <- function(dir) read.csv(file.path(dir, "timings.csv"), header = FALSE,
                               col.names = c("routine", "impl", "n", "p", "G", "rep", "seconds"))
one <- read(args[1])
eight <- read(args[2])
models <- c(mevi_ = "vi / spherical", meeee_ = "eee / tied", mevvv_ = "vvv / full",
            mevvi_ = "vvi / diag")
cell <- function(routine, n, p) {
  pick <- function(t, impl) t$seconds[t$routine == routine & t$impl == impl & t$n == n & t$p == p]
  zor <- median(c(pick(one, "zor"), pick(eight, "zor")))
  peer <- c(median(pick(one, "sklearn")), median(pick(eight, "sklearn")))
  if (!is.finite(zor) || all(is.na(peer))) return("")
  best <- which.min(peer)
  sprintf("%.2f (%d)", zor / peer[best], c(1L, 8L)[best])
}
grid <- unique(one[one$impl == "zor", c("n", "p")])
grid <- grid[order(grid$n, grid$p), ]
cat(paste0("| n | p | ", paste(models, collapse = " | "), " |\n"))
cat(paste0("|---:|---:|", strrep("---:|", length(models)), "\n"))
for (k in seq_len(nrow(grid))) {
  n <- grid$n[k]
  p <- grid$p[k]
  cat(sprintf("| %s | %d | %s |\n", format(n, big.mark = ",", scientific = FALSE), p,
              paste(vapply(names(models), cell, "", n = n, p = p), collapse = " | ")))
}
