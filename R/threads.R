# Threads inside one fit. The compiled routines create threads only when
# the environment variable ZOR_THREADS asks for them at the time of the call
# (see zor.h); their results are the same bits for every thread count. R
# sets it around each call and restores it afterwards, so nothing else in
# the process sees it change.

# The thread count a function uses: its 'threads' argument, else the option
# zor.threads, else the cores available to this process as parallelly
# reports them (1 inside a future worker, so that workers do not
# oversubscribe the machine).
default_threads <- function() {
  option <- getOption("zor.threads")
  if (!is.null(option)) return(check_threads(option, "the option 'zor.threads'"))
  as.integer(parallelly::availableCores())
}

check_threads <- function(threads, what = "'threads'") {
  if (is.null(threads)) return(default_threads())
  if (!is_whole(threads) || length(threads) != 1L || threads < 1) {
    fail("%s must be one whole number of threads, at least 1", what)
  }
  # the library takes at most 64
  as.integer(min(threads, 64))
}

# Sets ZOR_THREADS to threads for the rest of the calling function: what the
# variable held before is restored when that function exits, however it
# exits.
local_threads <- function(threads, frame = parent.frame()) {
  old <- Sys.getenv("ZOR_THREADS", unset = NA)
  Sys.setenv(ZOR_THREADS = threads)
  restore <- function() {
    if (is.na(old)) Sys.unsetenv("ZOR_THREADS") else Sys.setenv(ZOR_THREADS = old)
  }
  do.call(base::on.exit, list(as.call(list(restore)), add = TRUE), envir = frame)
  invisible(threads)
}

# How zor() spends `threads` cores on its fits: `workers` future workers
# run fits side by side, each fit using about threads / workers of them
# (at least one). Inside a worker the count comes from the worker's own
# availableCores() unless the option or argument fixed it, and the share
# handed to each fit is what the calling process can spare, not more.
threads_per_fit <- function(threads, workers) {
  if (is.null(threads)) return(1L)
  workers <- if (is.finite(workers)) as.integer(max(1, workers)) else 1L
  max(1L, as.integer(threads %/% workers))
}
