# print and summary methods of the clustering result.

print.zor <- function(x, ...) {
  cat(sprintf("zor model-based clustering: %d observation%s, %d variable%s%s%s\n", x$n,
              if (x$n == 1L) "" else "s", x$p, if (x$p == 1L) "" else "s",
              if (x$noise) ", with a uniform noise component" else "",
              if (x$equal_pro) ", equal proportions" else ""))
  if (!is.na(x$hc_model)) {
    cat(sprintf("starting partitions from agglomeration under model %s\n", x$hc_model))
  }
  cat("\nBIC (rows: number of components; NA: no fit, summary() says why):\n")
  print(round(x$bic, 2))
  cat("\nICL (BIC + 2 sum log max z):\n")
  print(round(x$icl, 2))
  if (is.na(x$model)) {
    cat("\nno model could be fitted; summary() lists the reasons\n")
    return(invisible(x))
  }
  row <- as.character(x$components)
  cat(sprintf("\nbest: model %s with %d component%s (chosen by %s), BIC %.2f, ICL %.2f, log-likelihood %.2f\n",
              x$model, x$components, if (x$components == 1L) "" else "s", x$criterion,
              x$bic[row, x$model], x$icl[row, x$model], x$loglik[row, x$model]))
  invisible(x)
}

# The covariance form in words, e.g. "ellipsoidal, equal volume, varying
# shape, equal orientation".
form_words <- function(form) {
  word <- c(e = "equal", v = "varying")
  if (form[["shape"]] == "i") return(sprintf("spherical, %s volume", word[[form[["volume"]]]]))
  kind <- if (form[["orientation"]] == "i") "diagonal (axis-aligned)" else "ellipsoidal"
  free <- form[form != "i"]
  sprintf("%s, %s", kind, paste(word[free], names(free), collapse = ", "))
}

# Eigenvectors as columns, each signed so that its largest entry in
# magnitude is positive (an eigenvector is defined up to its sign).
signed_axes <- function(vectors) {
  lead <- vectors[cbind(apply(abs(vectors), 2, which.max), seq_len(ncol(vectors)))]
  sweep(vectors, 2, ifelse(lead < 0, -1, 1), "*")
}

# The covariance parameters of a fit in the form of its model, read off the
# component covariances so that one rule serves every model: the volume,
# shape and orientation of each component, each given once when the model
# holds it equal across components and left out when it is the identity,
# and beside them the variances (spherical and diagonal models) or the
# covariance matrices (ellipsoidal models).
#
# Axes: a model with varying orientation has the eigenvectors of each
# component's covariance, largest eigenvalue first, and the shape along them.
# A model with equal orientation has the eigenvectors of the average of the
# covariances (D times the average of the A_k times D', so D again, whose
# eigenvalues are distinct more often than those of any one component) and
# each component's shape along those common axes. Diagonal models keep the
# variables as axes, the shape in the order of the variables.
covariance_summary <- function(fit) {
  G <- fit$G
  p <- nrow(fit$parameters$mu)
  vars <- rownames(fit$parameters$mu)
  if (is.null(vars)) vars <- paste0("x", seq_len(p))
  comps <- as.character(seq_len(G))
  form <- covariance_form(fit$model)
  sigma <- array(vapply(seq_len(G), function(k) component_covariance(fit, k, p),
                        numeric(p * p)), c(p, p, G), dimnames = list(vars, vars, comps))
  slice <- function(a, k) matrix(a[, , k], p, p, dimnames = dimnames(a)[1:2])
  axes <- array(diag(p), c(p, p, G))
  if (form[["orientation"]] == "e") {
    average <- matrix(rowMeans(sigma, dims = 2L), p, p)
    axes[] <- signed_axes(eigen(average, symmetric = TRUE)$vectors)
  } else if (form[["orientation"]] == "v") {
    for (k in seq_len(G)) {
      axes[, , k] <- signed_axes(eigen(slice(sigma, k), symmetric = TRUE)$vectors)
    }
  }
  # eigenvalues along the axes: the diagonal of D' Sigma D
  along <- vapply(seq_len(G), function(k) {
    diag(crossprod(slice(axes, k), slice(sigma, k) %*% slice(axes, k)))
  }, numeric(p))
  along <- matrix(along, p, G)
  volume <- exp(colMeans(log(along)))
  shape <- sweep(along, 2, volume, "/")
  axis_names <- if (form[["orientation"]] == "i") vars else paste0("axis", seq_len(p))
  dimnames(shape) <- list(axis_names, comps)
  dimnames(axes) <- list(vars, axis_names, comps)
  names(volume) <- comps
  # what the model holds equal is given once (equal up to rounding)
  once <- function(v, margin) if (margin == "e") {
    if (is.matrix(v)) rowMeans(v) else if (length(dim(v)) == 3L) slice(v, 1L) else mean(v)
  } else v
  out <- list(form = form, words = form_words(form),
              df = mixture_parameters(fit$model, G, p, equal_pro = TRUE) - G * p)
  if (form[["shape"]] == "i") {
    out$variance <- once(volume, form[["volume"]])
    return(out)
  }
  if (form[["orientation"]] == "i") {
    variance <- matrix(vapply(seq_len(G), function(k) diag(slice(sigma, k)), numeric(p)), p, G,
                       dimnames = list(vars, comps))
    out$variance <- if (all(form[c("volume", "shape")] == "e")) rowMeans(variance) else variance
  } else {
    out$covariance <- if (all(form == "e")) slice(sigma, 1L) else sigma
  }
  out$volume <- once(volume, form[["volume"]])
  out$shape <- once(shape, form[["shape"]])
  if (form[["orientation"]] != "i") out$orientation <- once(axes, form[["orientation"]])
  out
}

summary.zor <- function(object, ...) {
  failed <- which(is.na(object$bic), arr.ind = TRUE)
  notes <- if (nrow(failed)) {
    data.frame(model = colnames(object$bic)[failed[, 2]],
               G = as.integer(rownames(object$bic)[failed[, 1]]),
               reason = object$reason[failed], stringsAsFactors = FALSE)
  } else NULL
  if (is.na(object$model)) {
    return(structure(list(model = NA_character_, n = object$n, failed = notes),
                     class = "summary.zor"))
  }
  # in the order of the proportions: the components, then noise
  sizes <- tabulate(object$classification + 1L, object$components + 1L)
  sizes <- stats::setNames(c(sizes[-1], if (object$noise) sizes[1]),
                           component_names(object$components, object$noise))
  row <- as.character(object$components)
  structure(list(model = object$model, components = object$components, n = object$n,
                 criterion = object$criterion,
                 bic = object$bic[row, object$model],
                 icl = object$icl[row, object$model],
                 loglik = object$loglik[row, object$model],
                 df = mixture_parameters(object$model, object$components, object$p,
                                         object$noise, object$equal_pro),
                 sizes = sizes, pro = object$parameters$pro, mean = object$parameters$mu,
                 p = object$p, covariance = covariance_summary(object$fit),
                 uncertainty = stats::quantile(object$uncertainty, c(0.25, 0.5, 0.75, 0.9, 1)),
                 failed = notes),
            class = "summary.zor")
}

print.summary.zor <- function(x, digits = 4L, ...) {
  if (is.na(x$model)) {
    cat(sprintf("no model could be fitted to the %d observations\n", x$n))
    print_failed(x$failed)
    return(invisible(x))
  }
  cat(sprintf("model %s, %d component%s, %d observations (chosen by %s)\n", x$model,
              x$components, if (x$components == 1L) "" else "s", x$n, x$criterion))
  cat(sprintf("log-likelihood %.3f, %d free parameters, BIC %.3f, ICL %.3f\n\n", x$loglik,
              as.integer(x$df), x$bic, x$icl))
  cat("cluster sizes:\n")
  print(x$sizes)
  cat("\nmixing proportions:\n")
  print(round(x$pro, digits))
  cat("\nmeans (one column per component):\n")
  print(round(x$mean, digits))
  print_covariance(x$covariance, digits, x$p)
  cat("\nuncertainty (1 - largest conditional probability), quantiles:\n")
  print(noquote(formatC(x$uncertainty, format = "f", digits = digits)))
  print_failed(x$failed)
  invisible(x)
}

# The covariance parameters, each under a heading that says whether it is
# one value for every component or one per component. With one variable,
# shape and orientation are 1 and are not shown.
print_covariance <- function(cov, digits, p) {
  show <- function(heading, v) {
    cat("\n", heading, ":\n", sep = "")
    print(round(v, digits))
  }
  cat(sprintf("\ncovariance form: %s (%d free parameter%s)\n", cov$words, as.integer(cov$df),
              if (cov$df == 1) "" else "s"))
  form <- cov$form
  if (form[["shape"]] == "i") {
    show(if (form[["volume"]] == "e") "variance (every component, every variable)"
         else "variance of each component (the same for every variable)", cov$variance)
    return(invisible())
  }
  if (!is.null(cov$variance)) {
    show(if (is.matrix(cov$variance)) "variances (rows: variables; one column per component)"
         else "variances (every component; one per variable)", cov$variance)
  } else {
    show(if (length(dim(cov$covariance)) == 3L) "covariance of each component"
         else "covariance (every component)", cov$covariance)
  }
  show(if (form[["volume"]] == "e") "volume (every component; determinant^(1/p))"
       else "volume of each component (determinant^(1/p))", cov$volume)
  if (p > 1L) {
    along <- if (form[["orientation"]] == "i") "variances" else "eigenvalues"
    show(if (form[["shape"]] == "e") sprintf("shape (every component; %s over the volume)", along)
         else sprintf("shape of each component (columns; %s over the volume)", along), cov$shape)
    if (!is.null(cov$orientation)) {
      show(if (form[["orientation"]] == "e")
        "orientation (every component; eigenvectors, one column per axis)"
        else "orientation of each component (eigenvectors, one column per axis)",
        cov$orientation)
    }
  }
  invisible()
}

print_failed <- function(failed) {
  if (is.null(failed)) return(invisible())
  cat("\nfits without a BIC:\n")
  key <- paste(failed$model, failed$reason, sep = "\r")
  for (k in unique(key)) {
    rows <- key == k
    cat(sprintf("  %s, G = %s: %s\n", failed$model[rows][1],
                paste(failed$G[rows], collapse = ", "), failed$reason[rows][1]))
  }
}

# print methods of the building blocks' results: what was computed, the
# status when something failed, and the main numbers.

print_status <- function(status) {
  if (!identical(status, "ok")) cat(sprintf("  status: %s\n", status))
}

print.zorEStep <- function(x, ...) {
  noise <- identical(colnames(x$z)[ncol(x$z)], "noise")
  G <- ncol(x$z) - noise
  cat(sprintf("zor E-step, model \"%s\", %d component%s%s, %d observations\n", x$model, G,
              if (G == 1L) "" else "s", if (noise) " plus noise" else "", nrow(x$z)))
  print_status(x$status)
  cat(sprintf("  log-likelihood: %s\n", format(x$loglik, digits = 8)))
  invisible(x)
}

print.zorMStep <- function(x, ...) {
  cat(sprintf("zor M-step, model \"%s\", %d component%s%s\n", x$model, x$G,
              if (x$G == 1L) "" else "s", if (x$noise) " plus noise" else ""))
  print_status(x$status)
  cat(sprintf("  log-likelihood: %s\n", format(x$loglik, digits = 8)))
  cat("  proportions:", format(x$pro, digits = 4), "\n")
  cat("  means (one column per component):\n")
  print(x$mu, digits = 4)
  invisible(x)
}

print.zorOneComponent <- function(x, ...) {
  cat(sprintf("zor single-component fit, model \"%s\"\n", x$model))
  print_status(x$status)
  cat(sprintf("  log-likelihood: %s\n", format(x$loglik, digits = 8)))
  cat("  mean:", format(x$mu, digits = 4), "\n")
  if (!is.null(x$sigmasq)) cat(sprintf("  variance: %s\n", format(x$sigmasq, digits = 4)))
  if (!is.null(x$sigma)) {
    cat("  covariance:\n")
    print(x$sigma, digits = 4)
  }
  invisible(x)
}

print.zorClassLik <- function(x, ...) {
  ns <- length(x$size)
  cat(sprintf("zor classification log-likelihood, model \"%s\", initial partition and %d merge%s\n",
              x$model, ns, if (ns == 1L) "" else "s"))
  print_status(x$status)
  shown <- data.frame(merges = seq_along(x$loglik) - 1L, loglik = x$loglik,
                      size = c(NA, x$size))
  print(utils::tail(shown, 6L), row.names = FALSE)
  if (nrow(shown) > 6L) cat("  (last six stages shown)\n")
  invisible(x)
}

print.zorVolume <- function(x, ...) {
  cat(sprintf("zor data-region volume along %d principal axes\n", length(x$ranges)))
  print_status(x$status)
  cat("  ranges:", format(x$ranges, digits = 4), "\n")
  cat(sprintf("  volume: %s, noise density (1 / volume): %s\n", format(x$volume, digits = 6),
              format(x$vinv, digits = 6)))
  invisible(x)
}

# A dendrogram needs a complete tree over the single observations whose
# heights never decrease. The merge costs of a tree from singletons serve as
# heights when they are non-negative and, up to rounding, non-decreasing:
# Ward's criterion (model ei) is monotone in exact arithmetic, so a decrease
# of at most a relative 1e-7 of the largest cost is rounding and is shown as
# a tie (each height is the largest cost so far). Anything else is refused
# with the reason.
as.hclust.zorHC <- function(x, ...) {
  refuse <- function(why) {
    zor_stop("zor_not_dendrogram", paste("this agglomeration cannot become an hclust tree:", why))
  }
  if (!identical(x$status, "ok")) refuse(sprintf("it failed (%s)", x$status))
  ng <- length(x$groups)
  if (!identical(as.integer(x$partition), seq_len(x$n))) {
    refuse("it starts from groups, not from single observations, so its leaves are not the observations")
  }
  ns <- nrow(x$merge)
  if (ns < ng - 1L) {
    refuse(sprintf("it stops after %d of the %d merges, so it has no single root", ns, ng - 1L))
  }
  cost <- x$cost
  if (is.null(cost)) {
    refuse(sprintf("model %s reports the pooled scatter after each merge, not merge costs to use as heights",
                   x$model))
  }
  if (any(cost < 0)) {
    s <- which(cost < 0)[1]
    refuse(sprintf("merge %d has the negative cost %s, which cannot be a height", s,
                   format(cost[s], digits = 6)))
  }
  height <- cummax(cost)
  drop <- height - cost
  if (any(drop > 1e-7 * max(cost))) {
    s <- which(drop > 1e-7 * max(cost))[1]
    refuse(sprintf("its costs decrease (merge %d costs %s, less than the %s before it), so the heights would cross",
                   s, format(cost[s], digits = 6), format(height[s], digits = 6)))
  }
  # hclust numbering: observation i is -i, the group formed at step s is s
  node <- -seq_len(ng)
  merge <- matrix(0L, ns, 2L)
  for (s in seq_len(ns)) {
    pair <- node[x$merge[s, ]]
    # singletons first, then the earlier group
    merge[s, ] <- if (all(pair < 0)) pair[order(-pair)] else
      if (any(pair < 0)) c(pair[pair < 0], pair[pair > 0]) else sort(pair)
    node[x$merge[s, 1]] <- s
  }
  structure(list(merge = merge, height = height, order = leaf_order(merge),
                 labels = x$labels, method = paste0("zor ", x$model),
                 call = match.call(), dist.method = NULL),
            class = "hclust")
}

# Leaves of an hclust merge matrix in plotting order: depth first from the
# root, left branch first.
leaf_order <- function(merge) {
  stack <- nrow(merge)
  order <- integer(nrow(merge) + 1L)
  filled <- 0L
  while (length(stack)) {
    top <- stack[length(stack)]
    stack <- stack[-length(stack)]
    if (top < 0) {
      filled <- filled + 1L
      order[filled] <- -top
    } else {
      stack <- c(stack, merge[top, 2], merge[top, 1])
    }
  }
  order
}
