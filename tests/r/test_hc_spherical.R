# Ward's agglomeration (hcei_) through .Fortran against R's own hclust on the
# iris measurements: hclust's "ward.D" on squared Euclidean distances merges
# at height twice the increase of the within-group sum of squares, which is
# hcei_'s cost, and both label a merged group by its smallest member.
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args)) args[1] else "build/libzor.so"
dyn.load(lib)

# Labels of the pairs merged by hclust, each group named by its smallest
# observation, the smaller label first.
hclust_pairs <- function(h) {
  label <- integer(nrow(h$merge))
  pairs <- matrix(0L, nrow(h$merge), 2)
  for (s in seq_len(nrow(h$merge))) {
    ab <- sapply(h$merge[s, ], function(e) if (e < 0) -e else label[e])
    pairs[s, ] <- sort(ab)
    label[s] <- min(ab)
  }
  pairs
}

hcei <- function(x, ic = seq_len(nrow(x)), ns = length(unique(ic)) - 1L) {
  n <- nrow(x); p <- ncol(x); ng <- length(unique(ic))
  nd <- max(ng * (ng - 1) / 2, 3 * ns)
  r <- .Fortran("hcei", x = as.double(x), n = as.integer(n), p = as.integer(p),
                ic = as.integer(ic), ng = as.integer(ng), ns = as.integer(ns),
                v = double(p), nd = as.integer(nd), d = double(nd))
  list(pairs = matrix(as.integer(r$x[c(seq_len(ns), n + seq_len(ns))]), ns, 2),
       cost = r$d[seq_len(ns)])
}

# The iris measurements have one decimal, so many pairs lie at exactly the
# same distance in exact arithmetic (and two observations coincide). Both
# routines then break the ties by rounding noise, each its own way, and the
# hierarchies part for good (a chain of three equally spaced points can be
# joined from either end). The measurements are therefore moved by a fixed
# pattern of size 1e-4: that separates tied costs by about 1e-5, far above
# the rounding of either routine, and leaves the data iris otherwise.
x <- as.matrix(iris[, 1:4])
x <- x + 1e-4 * matrix(sin(seq_along(x)), nrow(x))
h <- hclust(dist(x)^2, method = "ward.D")
r <- hcei(x)
stopifnot(identical(r$pairs, hclust_pairs(h)))
# Heights come from Lance-Williams updates of squared distances, the costs
# from Ward's update of the table: 1e-10 relative covers both roundings.
stopifnot(all(abs(r$cost - h$height / 2) <= 1e-10 * (1 + h$height / 2)))

# The last cost is the between-group sum of squares of the final two groups,
# and all costs add up to the total sum of squares.
stopifnot(abs(sum(r$cost) - sum(scale(x, scale = FALSE)^2)) <= 1e-10 * sum(x^2))

# Only the first stages requested: the same pairs and costs as the full run.
r5 <- hcei(x, ns = 5L)
stopifnot(identical(r5$pairs, r$pairs[1:5, ]), identical(r5$cost, r$cost[1:5]))
# Unperturbed iris: the duplicated pair is merged first, at cost 0.
r1 <- hcei(as.matrix(iris[, 1:4]), ns = 1L)
stopifnot(identical(r1$pairs, matrix(c(102L, 143L), 1)), r1$cost == 0)
cat("hc spherical: all checks passed\n")
