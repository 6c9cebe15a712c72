x25 <- iris_x[1:25, ] + outer(1:25, 1:4, function(i, j) sin(i * j) * 1e-3)
n <- nrow(x25); p <- ncol(x25)

# The partition after every number of merges of a sequence, and the group
# scatter matrices of one partition.
levels_of <- function(tree) {
  lapply(0:nrow(tree$merge), function(s) zor:::merged_partition(tree$partition, tree$merge, s))
}
scatters <- function(cls) {
  lapply(split(seq_len(n), cls), function(rows) {
    xc <- sweep(x25[rows, , drop = FALSE], 2, colMeans(x25[rows, , drop = FALSE]))
    crossprod(xc)
  })
}

test_that("classification log-likelihoods follow their formulas at every level", {
  tree <- hc(x25, "ei")
  levels <- levels_of(tree)
  alpha <- 0.5
  shape <- c(2, 1.5, 1, 0.5)
  value <- function(model, cls) {
    W <- scatters(cls)
    ng <- vapply(split(cls, cls), length, integer(1))
    # sum over singular values of the group factor of (sigma_i / a_i)^2
    S <- vapply(W, function(w) {
      ev <- pmax(eigen(w, symmetric = TRUE, only.values = TRUE)$values, 0)
      sum(ev / shape^2)
    }, numeric(1))
    switch(model,
      ei = { tot <- sum(vapply(W, function(w) sum(diag(w)), numeric(1)))
             if (tot == 0) NA else -(n * p / 2) * log(tot) },
      vi = sum(mapply(function(w, m) { tr <- sum(diag(w))
             if (tr == 0) m * log(alpha) else -(p / 2) * m * log(tr / m) }, W, ng)),
      eee = { if (n - length(ng) <= p + 1) return(NULL)
              -(n / 2) * log(det(Reduce(`+`, W) / n)) },
      vvv = sum(mapply(function(w, m) if (m > p) -(m / 2) * (log(det(w)) - p * log(m))
                       else m * log(alpha), W, ng)),
      efv = if (sum(S) == 0) NA else -(n * p / 2) * log(sum(S)),
      vfv = sum(mapply(function(s, m) if (m >= 2 && s > 0) -(p / 2) * m * log(s / m)
                       else m * log(alpha), S, ng)))
  }
  for (model in c("ei", "vi", "eee", "vvv", "efv", "vfv")) {
    args <- list(x25, tree, model)
    if (model %in% c("vi", "vvv", "vfv")) args$alpha <- alpha
    if (model %in% c("efv", "vfv")) args$shape <- shape
    out <- do.call(classlik, args)
    expect_identical(out$status, "ok", info = model)
    expect_length(out$loglik, n)
    for (s in seq_along(levels)) {
      expected <- value(model, levels[[s]])
      if (is.null(expected)) next
      if (is.na(expected)) {
        expect_true(is.na(out$loglik[s]), info = paste(model, s))
      } else {
        expect_close(out$loglik[s], expected, 1e-8)
      }
    }
    sizes <- vapply(2:length(levels), function(s) {
      max(table(levels[[s]])[as.character(tree$merge[s - 1, 1])])
    }, numeric(1))
    expect_identical(out$size, as.integer(sizes), info = model)
  }
})

test_that("classlik() checks the merge sequence against the partition", {
  part <- rep(1:5, each = 5)
  good <- rbind(c(1, 2), c(3, 4), c(1, 3))
  expect_length(classlik(x25, good, "ei", partition = part)$loglik, 4L)
  expect_length(classlik(x25, NULL, "ei", partition = part)$loglik, 1L)
  bad <- list(
    list(rbind(c(1, 1)), "merge 1 of 'merge' joins group 1 with itself"),
    list(rbind(c(1, 2), c(2, 3)), "merge 2 of 'merge' uses group 2, which an earlier merge removed"),
    list(rbind(c(1, 6)), "'merge' must contain labels between 1 and 5"),
    list(rbind(c(1, 2.5)), "'merge' must be a two-column matrix of whole group labels"),
    list(matrix(1:5, 1), "'merge' must be a two-column matrix"),
    list(rbind(c(1, 2), c(1, 3), c(1, 4), c(1, 5), c(1, 2)), "'merge' has 5 rows, but 5 groups"))
  for (b in bad) {
    expect_error(classlik(x25, b[[1]], "ei", partition = part), b[[2]], fixed = TRUE)
  }
  expect_error(classlik(x25, good, "ei", partition = part, alpha = 1),
               "'alpha' is not used by model \"ei\"", fixed = TRUE)
})
