# Plot of bench_thread_growth's output: speed-up against one thread for each
# model and kind of data, with the ideal line.
#
#   Rscript bench/thread_growth.R RESULTS.txt OUT.png
args <- commandArgs(trailingOnly = TRUE)
lines <- readLines(args[1])
load <- grep("^# load average", lines, value = TRUE)[1]
rows <- grep("^(mevvv|mevev|mevi|mevvi|meeee) ", lines, value = TRUE)
t <- read.table(text = rows, col.names = c("model", "data", "threads", "seconds", "speedup",
                                           "bits"))
png(args[2], width = 900, height = 600, res = 110)
series <- unique(t[c("model", "data")])
top <- max(t$threads)
plot(NA, xlim = c(1, top), ylim = c(0, top), xlab = "threads (ZOR_THREADS)",
     ylab = "speed-up over one thread (seconds per EM iteration)",
     main = "One EM fit, n = 10^6, p = 10, G = 5", sub = sub("^# ", "", load), cex.sub = 0.7)
abline(0, 1, col = "grey", lty = 2)
for (i in seq_len(nrow(series))) {
  s <- t[t$model == series$model[i] & t$data == series$data[i], ]
  lines(s$threads, s$speedup, type = "b", col = match(s$model[1], unique(t$model)),
        lty = if (s$data[1] == "separated") 1 else 3, pch = i)
}
legend("topleft", legend = paste(series$model, series$data), bty = "n", cex = 0.8,
       col = match(series$model, unique(t$model)), lty = ifelse(series$data == "separated", 1, 3),
       pch = seq_len(nrow(series)))
invisible(dev.off())
