# print and summary methods of the clustering result.

print.zorCluster <- function(x, ...) {
  cat(sprintf("zor model-based clustering: %d observations, %d variables%s\n", x$n, x$p,
              if (x$noise) ", with a uniform noise component" else ""))
  if (!is.na(x$hc_model)) {
    cat(sprintf("starting partitions from agglomeration under model %s\n", x$hc_model))
  }
  cat("\nBIC (rows: number of components; NA: no fit, summary() says why):\n")
  print(round(x$bic, 2))
  if (is.na(x$model)) {
    cat("\nno model could be fitted; summary() lists the reasons\n")
    return(invisible(x))
  }
  cat(sprintf("\nbest: model %s with %d component%s, BIC %.2f, log-likelihood %.2f\n",
              x$model, x$components, if (x$components == 1L) "" else "s",
              x$bic[as.character(x$components), x$model],
              x$loglik[as.character(x$components), x$model]))
  invisible(x)
}

summary.zorCluster <- function(object, ...) {
  failed <- which(is.na(object$bic), arr.ind = TRUE)
  notes <- if (nrow(failed)) {
    data.frame(model = colnames(object$bic)[failed[, 2]],
               G = as.integer(rownames(object$bic)[failed[, 1]]),
               reason = object$reason[failed], stringsAsFactors = FALSE)
  } else NULL
  if (is.na(object$model)) {
    return(structure(list(model = NA_character_, n = object$n, failed = notes),
                     class = "summary.zorCluster"))
  }
  sizes <- table(factor(object$classification,
                        levels = c(if (object$noise) 0L, seq_len(object$components))))
  if (object$noise) names(sizes)[1] <- "noise"
  structure(list(model = object$model, components = object$components, n = object$n,
                 bic = object$bic[as.character(object$components), object$model],
                 loglik = object$loglik[as.character(object$components), object$model],
                 sizes = sizes, pro = object$parameters$pro, mean = object$parameters$mu,
                 uncertainty = stats::quantile(object$uncertainty, c(0.5, 0.9, 1)),
                 failed = notes),
            class = "summary.zorCluster")
}

print.summary.zorCluster <- function(x, ...) {
  if (is.na(x$model)) {
    cat(sprintf("no model could be fitted to the %d observations\n", x$n))
    print_failed(x$failed)
    return(invisible(x))
  }
  cat(sprintf("model %s, %d component%s, %d observations\n", x$model, x$components,
              if (x$components == 1L) "" else "s", x$n))
  cat(sprintf("log-likelihood %.3f, BIC %.3f\n\n", x$loglik, x$bic))
  cat("cluster sizes:\n")
  print(x$sizes)
  cat("\nmixing proportions:\n")
  print(round(x$pro, 4))
  cat("\nmeans (one column per component):\n")
  print(round(x$mean, 4))
  cat("\nuncertainty (1 - largest conditional probability): median, 90%, max\n")
  print(round(x$uncertainty, 4))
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
