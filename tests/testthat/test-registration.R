# Every routine of the exported interface that has no function result can be
# called from R: it is registered for .Fortran under its name without the
# underscore, with the number of arguments its declaration has.

declared_routines <- function() {
  header <- system.file("include", "zor.h", package = "zor")
  text <- paste(readLines(header), collapse = " ")
  text <- gsub("/\\*.*?\\*/", " ", text, perl = TRUE)
  decl <- regmatches(text, gregexpr("ZOR_API\\s+void\\s+[a-z0-9]+_\\s*\\([^)]*\\)", text,
                                    perl = TRUE))[[1]]
  name <- sub("^ZOR_API\\s+void\\s+([a-z0-9]+)_.*$", "\\1", decl, perl = TRUE)
  args <- sub("^[^(]*\\(([^)]*)\\)$", "\\1", decl)
  stats::setNames(lengths(strsplit(args, ",")), name)
}

test_that("every routine declared in zor.h is registered with its argument count", {
  declared <- declared_routines()
  expect_gt(length(declared), 10L)
  registered <- getDLLRegisteredRoutines("zor")$.Fortran
  counts <- vapply(registered, function(r) r$numParameters, integer(1))
  names(counts) <- vapply(registered, function(r) r$name, character(1))
  expect_setequal(names(counts), names(declared))
  both <- intersect(names(counts), names(declared))
  expect_equal(counts[both], declared[both])
})
