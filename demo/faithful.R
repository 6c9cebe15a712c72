# The main job: cluster R's Old Faithful data (eruption time and waiting
# time of 272 eruptions) with every covariance model and 1 to 9 components,
# choose by BIC, and draw the BIC curves and the classification.
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args)) args[1] else NULL
out <- if (length(args) > 1) args[2] else "build/demo"
library(zor, lib.loc = lib)
dir.create(out, showWarnings = FALSE, recursive = TRUE)

fit <- zor(as.matrix(faithful), G = 1:9, verbose = TRUE)
print(fit)
cat("\n")
print(summary(fit))

bic_png <- file.path(out, "faithful-bic.png")
png(bic_png, width = 800, height = 600)
plot(fit, "BIC")
invisible(dev.off())
cls_png <- file.path(out, "faithful-classification.png")
png(cls_png, width = 800, height = 600)
plot(fit, "classification")
invisible(dev.off())
cat(sprintf("\nplots written to:\n  %s\n  %s\n", normalizePath(bic_png), normalizePath(cls_png)))
