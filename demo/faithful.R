# A short demonstration on R's Old Faithful data: the data-region volume
# (and so the density of a uniform noise component) and one E-step of a
# two-component spherical mixture with noise.
args <- commandArgs(trailingOnly = TRUE)
dyn.load(if (length(args)) args[1] else "build/libzor.so")
x <- scale(as.matrix(faithful))
n <- nrow(x); p <- ncol(x)
lwork <- max(n, 1 + 6 * p + 2 * p^2)
vol <- .Fortran("zorvol", x = x, n = n, p = p, v = double(p), A = double(p * p),
                S = double(p * p), w = double(lwork), lwork = as.integer(lwork),
                iwork = integer(6 * p + 3), liwork = as.integer(6 * p + 3), info = 0L)
Vinv <- 1 / prod(vol$v)
cat(sprintf("principal-axis ranges: %s; noise density %.4g\n",
            paste(format(vol$v, digits = 4), collapse = ", "), Vinv))
mu <- cbind(c(-1.2, -1.2), c(0.7, 0.7))
es <- .Fortran("esnvi", x = x, mu = mu, sigsq = c(0.2, 0.3), pro = c(0.35, 0.6, 0.05),
               n = n, p = p, G = 2L, z = matrix(0, n, 3), hood = 0, Vinv = Vinv)
cls <- max.col(es$z)
cat(sprintf("log-likelihood %.3f; observations per component: %s\n", es$hood,
            paste(tabulate(cls, 3), collapse = ", ")))
