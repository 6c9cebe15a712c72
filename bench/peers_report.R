# Turns the raw timings of one peers run into report.md and one PNG per
# routine (time against n, log-log), and prints their paths.
#
#   Rscript peers_report.R DIR BLAS-NAME
args <- commandArgs(trailingOnly = TRUE)
dir <- args[1]
blas <- args[2]

t <- read.csv(file.path(dir, "timings.csv"), header = FALSE,
              col.names = c("routine", "impl", "n", "p", "G", "rep", "seconds"))
checks <- if (file.size(file.path(dir, "checks.csv")) > 0)
  read.csv(file.path(dir, "checks.csv"), header = FALSE,
           col.names = c("routine", "against", "n", "p", "G", "maxdiff")) else NULL

med <- aggregate(seconds ~ routine + impl + n + p + G, data = t, FUN = median)
em <- c("mevi_", "meeee_", "mevvv_", "mevvi_")
peer_of <- list(mevi_ = "sklearn", meeee_ = "sklearn", mevvv_ = "sklearn", mevvi_ = "sklearn",
                hcei_ = c("hclust", "fastcluster", "scipy"), hcvi_ = character(0), hcvvv_ = character(0))
label <- c(mevi_ = "EM vi (sklearn spherical)", meeee_ = "EM eee (sklearn tied)",
           mevvv_ = "EM vvv (sklearn full)", mevvi_ = "EM vvi (sklearn diag)", hcei_ = "hcei_ (Ward)",
           hcvi_ = "hcvi_", hcvvv_ = "hcvvv_")

fmt <- function(s) ifelse(is.na(s), "", formatC(s, format = "g", digits = 3))
md <- c(sprintf("# zor against its peers: %s BLAS", blas), "",
           sprintf("%s, %s. Medians of %d or more repetitions. EM: seconds per iteration (difference of a long and a short run over the difference of their iteration counts); agglomeration: seconds for the whole tree from singletons. Ratio = zor / peer (above 1: zor is slower).",
                   format(Sys.time(), "%Y-%m-%d %H:%M"), R.version.string, max(t$rep)), "")

for (routine in intersect(names(label), unique(med$routine))) {
  peers <- peer_of[[routine]]
  rows <- med[med$routine == routine, ]
  configs <- unique(rows[, c("n", "p", "G")])
  configs <- configs[order(configs$p != 5 | configs$G != 5, configs$p, configs$G, configs$n), ]
  head <- c("n", "p", if (routine %in% em) "G", "zor (s)",
            unlist(lapply(peers, function(q) c(paste0(q, " (s)"), paste0("zor/", q)))))
  md <- c(md, paste0("## ", label[[routine]]), "",
             paste0("| ", paste(head, collapse = " | "), " |"),
             paste0("|", paste(rep("---:", length(head)), collapse = "|"), "|"))
  for (r in seq_len(nrow(configs))) {
    cfg <- configs[r, ]
    at <- function(impl) {
      v <- rows$seconds[rows$impl == impl & rows$n == cfg$n & rows$p == cfg$p & rows$G == cfg$G]
      if (length(v)) v else NA
    }
    ours <- at("zor")
    cells <- c(format(cfg$n, scientific = FALSE), cfg$p, if (routine %in% em) cfg$G, fmt(ours))
    for (q in peers) cells <- c(cells, fmt(at(q)), formatC(ours / at(q), format = "f", digits = 2))
    md <- c(md, paste0("| ", paste(cells, collapse = " | "), " |"))
  }
  # Growth with n at p = 5, G = 5: slope of log time on log n.
  sweep <- rows[rows$p == 5 & rows$G == 5 & rows$seconds > 0, ]
  slopes <- sapply(c("zor", peers), function(impl) {
    s <- sweep[sweep$impl == impl & sweep$seconds > 0, ]
    if (nrow(s) >= 2) unname(coef(lm(log(seconds) ~ log(n), data = s))[2]) else NA
  })
  md <- c(md, "", paste0("Growth with n (p = 5, G = 5), time ~ n^k: ",
                               paste(sprintf("%s k = %.2f", names(slopes), slopes), collapse = ", ")),
             "")
  # Agglomeration: the exponent between n = 2000 and 8000 alone, past the
  # sizes where fixed costs still weigh.
  if (!(routine %in% em) && all(c(2000, 8000) %in% sweep$n)) {
    between <- sapply(c("zor", peers), function(impl) {
      s <- sweep[sweep$impl == impl, ]
      log(s$seconds[s$n == 8000] / s$seconds[s$n == 2000]) / log(4)
    })
    md <- c(md, paste0("Growth from n = 2000 to 8000, time ~ n^k: ",
                       paste(sprintf("%s k = %.2f", names(between), between), collapse = ", ")),
            "")
  }

  png(file.path(dir, paste0(sub("_$", "", routine), ".png")), width = 720, height = 540)
  impls <- c("zor", peers)
  plot(NULL, log = "xy", xlim = range(sweep$n), ylim = range(sweep$seconds),
       xlab = "n", ylab = if (routine %in% em) "seconds per iteration" else "seconds",
       main = paste0(label[[routine]], ", p = 5", if (routine %in% em) ", G = 5", ", ", blas, " BLAS"))
  for (i in seq_along(impls)) {
    s <- sweep[sweep$impl == impls[i], ]
    s <- s[order(s$n), ]
    lines(s$n, s$seconds, type = "b", col = i, pch = i, lwd = 2)
  }
  legend("topleft", legend = impls, col = seq_along(impls), pch = seq_along(impls), lwd = 2)
  invisible(dev.off())
}

if (!is.null(checks)) {
  md <- c(md, "## Same computation on both sides", "",
             "EM: largest |z difference| between zor after k + 1 iterations and the peer's responsibilities after k iterations from the M-step on the same z. hcei_: largest difference of the sorted merge costs (peer heights converted to sum-of-squares increases), relative to the largest.", "",
             "| routine | against | n | p | G | max difference |", "|---|---|---:|---:|---:|---:|")
  for (r in seq_len(nrow(checks))) {
    c <- checks[r, ]
    md <- c(md, sprintf("| %s | %s | %d | %d | %d | %s |", c$routine, c$against, c$n, c$p,
                              c$G, fmt(c$maxdiff)))
  }
  md <- c(md, "")
}
md <- c(md, readLines(file.path(dir, "blas.md")))
writeLines(md, file.path(dir, "report.md"))

cat("peers: results in", dir, "\n")
for (f in c("report.md", list.files(dir, pattern = "\\.png$"), "timings.csv"))
  cat("  ", file.path(dir, f), "\n")
