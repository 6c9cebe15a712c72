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

# The dgesvd workspace length for p variables, from the library (svdlwk_),
# so that R, Python and the library's tests hand dgesvd the same length.
svd_lwork <- function(p) {
  native("svdlwk", p = as.integer(p), lwork = 0L)$lwork
}
