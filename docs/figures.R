# Every figure in docs/ (and so every figure of the README), drawn from the
# current code, and the check that the committed figures are what the
# current code draws.
#
#   Rscript docs/figures.R             # install this tree into a temporary
#                                      # library, draw every figure with it
#                                      # and record what each one shows
#   Rscript docs/figures.R LIB         # the same with zor already installed
#                                      # from this tree into library LIB
#   Rscript docs/figures.R --check [LIB]
#                                      # fail unless every figure is what the
#                                      # code draws now, and docs/ and the
#                                      # README show no figure but these
#
# What a figure shows is its graphics display list: every drawing call with
# its arguments (coordinates, colours, texts), drawn on a PDF null device of
# the figure's size, whose font metrics are R's own and so the same on every
# machine. The record, docs/figures.md5, holds for each figure the MD5 sum
# of that list, with its numbers rounded to 6 significant digits (so that
# rounding-level differences between BLAS libraries do not count), and the
# MD5 sum of the PNG file drawn in the same run. A change of the code that
# changes any figure, and nothing else, makes the check fail until the
# figures are drawn again. The package test stage (tests/package/check.sh)
# runs the check with the package it has just installed.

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

# The display list of a recorded plot as plain data: each call's routine
# name and arguments, numbers rounded, native-symbol pointers and
# environments left out.
canonical <- function(value) {
  if (inherits(value, "NativeSymbolInfo")) return(value$name)
  if (is.function(value) || is.environment(value) || typeof(value) == "externalptr") return(NULL)
  if (is.pairlist(value) || is.list(value)) return(lapply(as.list(value), canonical))
  if (is.double(value)) return(signif(value, 6))
  value
}

md5_of <- function(object) {
  file <- tempfile()
  on.exit(unlink(file))
  con <- file(file, "wb")
  serialize(object, con, version = 2L)
  close(con)
  unname(tools::md5sum(file))
}

# What figure shows: the digest of its display list on a PDF null device.
shows <- function(figure) {
  grDevices::pdf(NULL, width = figure$width / 72, height = figure$height / 72)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  set.seed(1)
  figure$draw()
  md5_of(canonical(grDevices::recordPlot()[[1]]))
}

load_zor <- function(lib) {
  if (is.null(lib)) lib <- install_here()
  suppressPackageStartupMessages(library(zor, lib.loc = lib))
}

check <- function(lib) {
  problems <- character()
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
  kept <- if (file.exists(record)) {
    utils::read.table(record, col.names = c("file", "shows", "png"), stringsAsFactors = FALSE)
  } else {
    problems <- c(problems, "docs/figures.md5 is missing")
    NULL
  }
  if (!is.null(kept)) {
    load_zor(lib)
    stale <- character()
    for (figure in FIGURES) {
      row <- match(figure$file, kept$file)
      path <- file.path(docs, figure$file)
      if (is.na(row) || !file.exists(path) || kept$shows[row] != shows(figure) ||
          kept$png[row] != unname(tools::md5sum(path))) {
        stale <- c(stale, figure$file)
      }
    }
    if (length(stale)) {
      problems <- c(problems, sprintf("not what the current code draws: %s",
                                      paste(stale, collapse = ", ")))
    }
  }
  if (length(problems)) {
    message("docs/figures.R --check: ", paste(problems, collapse = "; "),
            "\n  draw them again: Rscript docs/figures.R")
    quit(status = 1)
  }
  message(sprintf("docs/figures.R --check: the %d figures are what the current code draws",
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
  load_zor(lib)
  lines <- character()
  for (figure in FIGURES) {
    path <- file.path(docs, figure$file)
    grDevices::png(path, width = figure$width, height = figure$height)
    # the starts of large data draw random subsets; these data are small,
    # but a fixed seed keeps every figure the same from run to run
    set.seed(1)
    figure$draw()
    grDevices::dev.off()
    lines <- c(lines, sprintf("%s %s %s", figure$file, shows(figure),
                              unname(tools::md5sum(path))))
    message("wrote ", path)
  }
  writeLines(lines, record)
  message("wrote ", record)
}

rest <- commandArgs(trailingOnly = TRUE)
if (length(rest) && rest[1] == "--check") {
  check(if (length(rest) > 1L) rest[2] else NULL)
} else {
  draw(if (length(rest)) rest[1] else NULL)
}
