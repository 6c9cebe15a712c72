# Calls into the compiled library and the values it reports failures with.

# Every routine is registered under its name without the trailing
# underscore ("esei" for esei_); .Fortran copies each argument, so the
# caller's objects are never modified. The name is chosen at run time from
# the family and the model, which R CMD check cannot resolve statically, so
# the call goes through do.call; the package tests check instead that every
# routine of zor.h is registered with its number of arguments.
native <- function(routine, ...) {
  do.call(".Fortran", c(list(routine), list(...), PACKAGE = "zor"))
}

available <- function(routine) {
  is.loaded(routine, PACKAGE = "zor", type = "Fortran")
}

# Stops unless the routine is part of this build.
need_routine <- function(routine, what) {
  if (!available(routine)) {
    stop(zor_error_condition(sprintf("%s is not available in this build of zor (routine %s_ is missing)",
                                     what, routine)))
  }
  routine
}

# The library's failure values: BIG and TINY are the largest finite and the
# smallest positive normalised double, HALF_EPS is 2^-53.
BIG <- .Machine$double.xmax
TINY <- .Machine$double.xmin
HALF_EPS <- .Machine$double.eps / 2

# Workspace lengths. dgesvd accepts max(1, 3 min(m, n) + max(m, n),
# 5 min(m, n)) for every choice of singular vectors; the blocked algorithm
# runs faster with room for a panel of 64 columns.
svd_lwork <- function(p) {
  as.integer(max(1L, 5L * p, 4L * p + 128L * p))
}
