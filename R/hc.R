# Model-based hierarchical agglomeration and the classification
# log-likelihood along a merge sequence.

# The agglomeration controls: alpha, beta and the fixed shape, as the
# model's row takes them (R/models.R). A control the model does not use is an
# error, so that a misspelt model is not silently fitted without it.
check_hc_controls <- function(model, p, alpha, beta, shape, uses_beta = TRUE) {
  controls <- agglomeration_info(model)$controls
  takes_alpha <- "alpha" %in% controls
  takes_beta <- uses_beta && "beta" %in% controls
  takes_shape <- "shape" %in% controls
  if (!takes_alpha && !is.null(alpha)) fail("'alpha' is not used by model \"%s\"", model)
  if (!takes_beta && !is.null(beta)) fail("'beta' is not used by model \"%s\"", model)
  if (!takes_shape && !is.null(shape)) fail("'shape' is not used by model \"%s\"", model)
  list(alpha = if (!takes_alpha) NULL else if (is.null(alpha)) 1 else
         check_number(alpha, "alpha", lower = 0, strict = TRUE),
       beta = if (!takes_beta) NULL else if (is.null(beta)) 1 else
         check_number(beta, "beta", lower = 0, strict = TRUE),
       shape = if (!takes_shape) NULL else if (is.null(shape)) rep(1, p) else
         check_number(shape, "shape", len = p, lower = 0, strict = TRUE))
}

# The data with the extra columns the routines use as work space.
pad_columns <- function(x, width) {
  if (ncol(x) >= width) return(x)
  cbind(x, matrix(0, nrow(x), width - ncol(x)))
}

check_groups <- function(part, n) {
  ng <- length(part$groups)
  if (ng < 2L) fail("'partition' must have at least two groups")
  # the table of pair costs has ng (ng + 1) / 2 entries, counted in an int
  if (ng * (ng + 1) / 2 > .Machine$integer.max) {
    fail("'partition' has %d groups; agglomeration handles at most 65535", ng)
  }
  ng
}

hc <- function(x, model, partition = NULL, stages = NULL, alpha = NULL, beta = NULL,
               shape = NULL) {
  x <- check_data(x, min_rows = 2L)
  model <- check_model(model, HC_MODELS, "agglomeration")
  n <- nrow(x); p <- ncol(x)
  part <- check_partition(partition, n)
  ng <- check_groups(part, n)
  ns <- if (is.null(stages)) ng - 1L else check_count(stages, "stages", lower = 1L,
                                                      upper = ng - 1L)
  ctl <- check_hc_controls(model, p, alpha, beta, shape)
  row <- agglomeration_info(model)
  routine <- need_routine(row$routines[["hc"]],
                          sprintf("agglomeration under model \"%s\"", model))
  ic <- as.integer(part$ic)
  lwork <- svd_lwork(p)
  status <- "ok"
  result <- list(model = model, n = n, groups = part$groups, partition = ic,
                 labels = rownames(x))
  common <- list(routine, x = pad_columns(x, row$width(p)), n = n, p = p, ic = ic, ng = ng,
                 ns = ns)
  if (row$scatter) {
    out <- do.call(native, c(common, row$hc_args(ctl, p, lwork, ns)))
    xo <- matrix(out$x, n)
    rows <- seq_len(ns) + 1L
    merge <- if (p >= 4L) cbind(xo[rows, 3], xo[rows, 4]) else
      if (p == 3L) cbind(xo[rows, 3], out$jo) else cbind(out$io, out$jo)
    logdet <- xo[c(1L, rows), 1]
    logdet[logdet == -BIG] <- NA_real_
    result$logdet <- logdet
    result$trace <- xo[c(1L, rows), 2]
  } else {
    nd <- as.integer(row$pairs(ng, ns))
    out <- do.call(native, c(common, row$hc_args(ctl, p, lwork), list(nd = nd, d = double(nd))))
    if (row$svd && out$nd != 0L) {
      status <- zor_status(sprintf("the singular value decomposition failed (info %d)", out$nd),
                           "svd_failure")
    }
    xo <- matrix(out$x, n)
    merge <- xo[seq_len(ns), 1:2, drop = FALSE]
    result$cost <- out$d[seq_len(ns)]
  }
  result$merge <- matrix(as.integer(round(merge)), ns, 2L, dimnames = list(NULL, c("a", "b")))
  # a routine that finds its preconditions violated reports the pair (0, 0)
  if (status == "ok" && (anyNA(result$merge) || any(result$merge < 1L))) {
    status <- zor_status("the routine rejected its input", "rejected_input")
  }
  if (status == "ok") status <- hc_status(x, result)
  if (!is.null(ctl$alpha)) result$alpha <- max(ctl$alpha, .Machine$double.eps)
  if (!is.null(ctl$beta)) result$beta <- ctl$beta
  if (!is.null(ctl$shape)) result$shape <- ctl$shape
  result$status <- report(status, "hc")
  if (status != "ok") result$merge[] <- NA_integer_
  class(result) <- "zorHC"
  result
}

print.zorHC <- function(x, ...) {
  cat(sprintf("zor agglomeration, model \"%s\": %d observations in %d initial groups, %d merge%s\n",
              x$model, x$n, length(x$groups), nrow(x$merge),
              if (nrow(x$merge) == 1L) "" else "s"))
  if (!identical(x$status, "ok")) cat(sprintf("  status: %s\n", x$status))
  shown <- utils::head(cbind(as.data.frame(x$merge),
                             if (is.null(x$cost)) data.frame(logdet = x$logdet[-1],
                                                             trace = x$trace[-1])
                             else data.frame(cost = x$cost)), 6L)
  print(shown)
  if (nrow(x$merge) > 6L) cat("  ...\n")
  invisible(x)
}

# Group labels (1..ng, by first appearance in the initial partition) after
# `stages` merges of a merge sequence.
merged_partition <- function(ic, merge, stages) {
  label <- seq_len(max(ic))
  for (s in seq_len(stages)) {
    label[label == merge[s, 2]] <- merge[s, 1]
  }
  label[ic]
}

# Squared data beyond the range of doubles make every cost meaningless; a
# cost that is not finite (for example from an extreme fixed shape) makes
# the merges that compare it arbitrary. The routines flag neither.
hc_status <- function(x, tree) {
  if (data_overflows(x)) {
    return(zor_status("the squared data exceed the range of doubles, so the merge costs are meaningless",
                      "overflow"))
  }
  values <- if (is.null(tree$cost)) c(tree$trace, tree$logdet[!is.na(tree$logdet)]) else tree$cost
  bad <- sum(!is.finite(values))
  if (bad) {
    return(zor_status(sprintf("%d of %d merge costs are not finite, so the merges are arbitrary",
                              bad, length(values)), "nonfinite_cost"))
  }
  "ok"
}

# A tree from hc() that partition_z() can read: status "ok", initial
# labels 1..ng numbered by first appearance, and a valid merge sequence.
check_tree <- function(tree) {
  if (!inherits(tree, "zorHC")) fail("'tree' must be the result of hc()")
  if (!identical(tree$status, "ok")) {
    fail("'tree' is a failed agglomeration (status: %s); it gives no partitions",
         paste(format(tree$status), collapse = " "))
  }
  ic <- tree$partition
  ng <- length(tree$groups)
  if (!is_whole(ic) || !length(ic) || ng < 1L || any(ic < 1 | ic > ng) ||
      !identical(sort(unique(as.integer(ic))), seq_len(ng))) {
    fail("'tree' has an inconsistent partition: 'tree$partition' must use each of the %d group labels",
         ng)
  }
  if (!is.null(tree$n) && !identical(as.integer(tree$n), length(ic))) {
    fail("'tree' has an inconsistent partition: %d labels for %s observations", length(ic),
         format(tree$n))
  }
  tree$merge <- check_merge(tree$merge, ng, "tree$merge")
  tree
}

# Conditional probabilities (an indicator matrix) for the partition into G
# groups read off an agglomeration.
partition_z <- function(tree, G) {
  tree <- check_tree(tree)
  ng <- length(tree$groups)
  G <- check_count(G, "G", lower = ng - nrow(tree$merge), upper = ng)
  groups <- merged_partition(tree$partition, tree$merge, ng - G)
  cls <- match(groups, unique(groups))
  z <- matrix(0, length(cls), G)
  z[cbind(seq_along(cls), cls)] <- 1
  z
}

# Checks a merge sequence against the number of initial groups: whole labels
# in 1..ng, two different groups that are still present at each stage; the
# group formed keeps the first label.
check_merge <- function(merge, ng, arg = "merge") {
  if (inherits(merge, "zorHC")) merge <- merge$merge
  if (is.data.frame(merge)) merge <- as.matrix(merge)
  if (is.null(merge)) merge <- matrix(integer(0), 0L, 2L)
  if (!is.matrix(merge) || ncol(merge) != 2L || !is_whole(merge)) {
    fail("'%s' must be a two-column matrix of whole group labels, one merge per row", arg)
  }
  if (nrow(merge) > ng - 1L) {
    fail("'%s' has %d rows, but %d groups allow at most %d merges", arg, nrow(merge), ng, ng - 1L)
  }
  if (any(merge < 1 | merge > ng)) fail("'%s' must contain labels between 1 and %d", arg, ng)
  present <- rep(TRUE, ng)
  for (s in seq_len(nrow(merge))) {
    a <- merge[s, 1]; b <- merge[s, 2]
    if (a == b) fail("merge %d of '%s' joins group %d with itself", s, arg, a)
    gone <- c(a, b)[!present[c(a, b)]]
    if (length(gone)) {
      fail("merge %d of '%s' uses group %d, which an earlier merge removed", s, arg, gone[1])
    }
    present[b] <- FALSE
  }
  matrix(as.integer(merge), ncol = 2L)
}

classlik <- function(x, merge, model, partition = NULL, alpha = NULL, shape = NULL) {
  x <- check_data(x, min_rows = 2L)
  model <- check_model(model, HC_MODELS, "the classification log-likelihood")
  n <- nrow(x); p <- ncol(x)
  if (is.null(partition) && inherits(merge, "zorHC")) {
    part <- list(ic = merge$partition, groups = merge$groups)
  } else {
    part <- check_partition(partition, n)
  }
  ng <- check_groups(part, n)
  ij <- check_merge(merge, ng)
  ns <- nrow(ij)
  ctl <- check_hc_controls(model, p, alpha, NULL, shape, uses_beta = FALSE)
  row <- agglomeration_info(model)
  routine <- need_routine(row$routines[["lik"]],
                          sprintf("the classification log-likelihood of model \"%s\"", model))
  lwork <- svd_lwork(p)
  common <- list(routine, ij = if (ns) t(ij) else integer(2L), ns = ns,
                 x = pad_columns(x, max(p, 2L)), n = n, p = p, ic = as.integer(part$ic),
                 ng = ng)
  tail <- list(nsize = integer(max(ns, 1L)), loglik = double(ns + 1L))
  svd <- list(lwork = lwork, work = double(lwork), v = double(p), us = double(p * p),
              u = double(p * p), su = double(p * p), svt = double(p * p))
  args <- c(common, row$lik_args(ctl, p, svd), tail, if (row$svd) list(info = 0L))
  out <- do.call(native, args)
  status <- if (row$svd && out$info != 0L) {
    zor_status(sprintf("the singular value decomposition failed (info %d)", out$info),
               "svd_failure")
  } else {
    "ok"
  }
  loglik <- out$loglik
  loglik[loglik == -BIG] <- NA_real_
  if (status == "ok") {
    bad <- sum(!is.na(loglik) & !is.finite(loglik))
    status <- if (data_overflows(x)) {
      overflow_status("the classification log-likelihoods are not finite", x)
    } else if (bad) {
      zor_status(sprintf("%d of %d classification log-likelihoods are not finite", bad,
                         length(loglik)), "no_likelihood")
    } else {
      "ok"
    }
  }
  if (status != "ok") loglik[] <- NA_real_
  structure(list(model = model, loglik = loglik, size = out$nsize[seq_len(ns)],
                 status = report(status, "classlik")), class = "zorClassLik")
}
