# Every figure in docs/ (and so every figure of the README), drawn from the
# current code, and the check that they are not older than that code.
#
#   Rscript docs/figures.R         # install this tree into a temporary
#                                  # library, draw them with it, and record
#                                  # the sources they were drawn from
#   Rscript docs/figures.R LIB     # the same with zor already installed
#                                  # from this tree into library LIB
#   Rscript docs/figures.R --check # fail unless the record matches the
#                                  # current sources, every figure exists,
#                                  # and docs/ and the README show no other
#
# The record, docs/figures.md5, holds the MD5 sum of every file the figures
# depend on: the package's R code (fits, plots and their defaults) and this
# script. The compiled routines are left out: their every result is fixed
# bit for bit by the golden table, so a change there cannot change a figure.
# The package test stage (tests/package/check.sh) runs the check, so a
# change of the R code that is committed without new figures fails it.

FIGURES <- list(
  list(file = "faithful-bic.png", width = 960, height = 600,
       draw = function() plot(zor(faithful, verbose = FALSE), "BIC")),
  list(file = "faithful-icl.png", width = 960, height = 600,
       draw = function() plot(zor(faithful, verbose = FALSE), "ICL")),
  list(file = "faithful-classification.png", width = 800, height = 600,
       draw = function() plot(zor(faithful, verbose = FALSE), "classification")),
  list(file = "faithful-uncertainty.png", width = 800, height = 600,
       draw = function() plot(zor(faithful, verbose = FALSE), "uncertainty")),
  list(file = "faithful-density.png", width = 800, height = 600,
       draw = function() plot(zor(faithful, verbose = FALSE), "density")),
  list(file = "iris-classification.png", width = 800, height = 800,
       draw = function() plot(zor(iris[, 1:4], verbose = FALSE), "classification")))

args <- commandArgs(trailingOnly = FALSE)
script <- sub("^--file=", "", grep("^--file=", args, value = TRUE)[1])
root <- normalizePath(file.path(dirname(script), ".."))
docs <- file.path(root, "docs")
record <- file.path(docs, "figures.md5")

sources <- function() {
  files <- c(sort(list.files(file.path(root, "R"), pattern = "\\.[R]$", full.names = TRUE)),
             file.path(docs, "figures.R"))
  sums <- tools::md5sum(files)
  data.frame(md5 = unname(sums), file = substring(files, nchar(root) + 2L),
             stringsAsFactors = FALSE)
}

check <- function() {
  problems <- character()
  if (!file.exists(record)) {
    problems <- "docs/figures.md5 is missing"
  } else {
    kept <- utils::read.table(record, header = FALSE, col.names = c("md5", "file"),
                              stringsAsFactors = FALSE)
    now <- sources()
    changed <- union(setdiff(now$file, kept$file), setdiff(kept$file, now$file))
    both <- intersect(now$file, kept$file)
    changed <- c(changed, both[now$md5[match(both, now$file)] != kept$md5[match(both, kept$file)]])
    if (length(changed)) {
      problems <- c(problems, sprintf("the figures are older than %s",
                                      paste(sort(changed), collapse = ", ")))
    }
  }
  drawn <- vapply(FIGURES, `[[`, "", "file")
  missing <- drawn[!file.exists(file.path(docs, drawn))]
  if (length(missing)) problems <- c(problems, sprintf("missing: %s", paste(missing, collapse = ", ")))
  present <- list.files(docs, pattern = "\\.png$")
  stray <- setdiff(present, drawn)
  if (length(stray)) {
    problems <- c(problems, sprintf("docs/ holds figures this script does not draw: %s",
                                    paste(stray, collapse = ", ")))
  }
  readme <- readLines(file.path(root, "README.md"), warn = FALSE)
  shown <- unique(sub(".*\\(docs/([^)]+\\.png)\\).*", "\\1",
                      grep("\\(docs/[^)]+\\.png\\)", readme, value = TRUE)))
  foreign <- setdiff(shown, drawn)
  if (length(foreign)) {
    problems <- c(problems, sprintf("the README shows figures this script does not draw: %s",
                                    paste(foreign, collapse = ", ")))
  }
  if (length(problems)) {
    message("docs/figures.R --check: ", paste(problems, collapse = "; "),
            "\n  redraw them: Rscript docs/figures.R")
    quit(status = 1)
  }
  message(sprintf("docs/figures.R --check: %d figures, drawn from the current sources",
                  length(drawn)))
}

# A private installation of this tree, from a copy so that the build leaves
# no objects in src/.
install_here <- function() {
  lib <- tempfile("zor-figures-lib")
  copy <- tempfile("zor-figures-src")
  dir.create(lib)
  dir.create(copy)
  tar <- sprintf("tar -C %s --exclude='./build*' --exclude='./.git' -cf - . | tar -xf - -C %s",
                 shQuote(root), shQuote(copy))
  if (system(tar) != 0L) stop("could not copy the source tree")
  log <- tempfile("zor-figures-install", fileext = ".log")
  status <- system2(file.path(R.home("bin"), "R"),
                    c("CMD", "INSTALL", "--no-test-load", "-l", shQuote(lib), shQuote(copy)),
                    stdout = log, stderr = log)
  if (status != 0L) {
    writeLines(utils::tail(readLines(log), 30L))
    stop("R CMD INSTALL failed")
  }
  lib
}

draw <- function(lib) {
  if (is.null(lib)) lib <- install_here()
  suppressPackageStartupMessages(library(zor, lib.loc = lib))
  for (figure in FIGURES) {
    path <- file.path(docs, figure$file)
    grDevices::png(path, width = figure$width, height = figure$height)
    # the starts of large data draw random subsets; these data are small,
    # but a fixed seed keeps every figure the same from run to run
    set.seed(1)
    figure$draw()
    grDevices::dev.off()
    message("wrote ", path)
  }
  now <- sources()
  writeLines(sprintf("%s %s", now$md5, now$file), record)
  message("wrote ", record)
}

rest <- commandArgs(trailingOnly = TRUE)
if (identical(rest, "--check")) check() else draw(if (length(rest)) rest[1] else NULL)
