# print and summary methods of the clustering result.

print.zor <- function(x, ...) {
  cat(sprintf("zor model-based clustering: %d observations, %d variables%s%s\n", x$n, x$p,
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

# The covariance parameters of a fit in the form its model is built from:
# variances for the spherical models, covariance matrices for eee and vvv,
# and volume, shape and orientation (the eigenvectors of each covariance,
# largest eigenvalue first) for eev and vev.
covariance_summary <- function(fit) {
  par <- fit$parameters
  switch(fit$model,
         ei = , vi = , eei = , evi = , vvi = list(variance = par$sigmasq),
         vei = list(variance = par$sigmasq, volume = par$scale, shape = par$shape),
         eee = , vvv = list(covariance = par$sigma),
         eev = , vev = {
           orientation <- par$sigma
           for (k in seq_len(fit$G)) {
             orientation[, , k] <- eigen(par$sigma[, , k], symmetric = TRUE)$vectors
           }
           colnames(orientation) <- paste0("axis", seq_len(ncol(orientation)))
           list(volume = par$scale, shape = par$shape, orientation = orientation)
         })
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
  sizes <- table(factor(object$classification,
                        levels = c(if (object$noise) 0L, seq_len(object$components))))
  sizes <- stats::setNames(as.vector(sizes), names(sizes))
  if (object$noise) names(sizes)[1] <- "noise"
  row <- as.character(object$components)
  structure(list(model = object$model, components = object$components, n = object$n,
                 criterion = object$criterion,
                 bic = object$bic[row, object$model],
                 icl = object$icl[row, object$model],
                 loglik = object$loglik[row, object$model],
                 df = mixture_parameters(object$model, object$components, object$p,
                                         object$noise, object$equal_pro),
                 sizes = sizes, pro = object$parameters$pro, mean = object$parameters$mu,
                 covariance = covariance_summary(object$fit),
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
  cov <- x$covariance
  if (!is.null(cov$variance)) {
    cat(if (length(cov$variance) == 1L) "\nvariance (every component, every variable):\n"
        else "\nvariance of each component (the same for every variable):\n")
    print(round(cov$variance, digits))
  }
  if (!is.null(cov$covariance)) {
    cat(if (length(dim(cov$covariance)) == 2L) "\ncovariance (every component):\n"
        else "\ncovariance of each component:\n")
    print(round(cov$covariance, digits))
  }
  if (!is.null(cov$volume)) {
    cat(if (length(cov$volume) == 1L) "\nvolume (every component):\n"
        else "\nvolume of each component:\n")
    print(round(cov$volume, digits))
    cat("\nshape (every component; eigenvalues of a covariance over its volume):\n")
    print(round(cov$shape, digits))
    # vei has a volume and shape but no orientation (its axes are the variables)
    if (!is.null(cov$orientation)) {
      cat("\norientation of each component (eigenvectors, one column per axis):\n")
      print(round(cov$orientation, digits))
    }
  }
  cat("\nuncertainty (1 - largest conditional probability), quantiles:\n")
  print(noquote(formatC(x$uncertainty, format = "f", digits = digits)))
  print_failed(x$failed)
  invisible(x)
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
