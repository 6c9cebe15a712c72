test_that("volume() returns the ranges along the principal axes of the scatter", {
  x <- faithful_x
  xc <- sweep(x, 2, colMeans(x))
  e <- eigen(crossprod(xc), symmetric = TRUE)
  ranges <- rev(apply(xc %*% e$vectors, 2, function(u) diff(range(u))))
  v <- volume(x)
  expect_identical(v$status, "ok")
  expect_close(v$ranges, ranges)
  expect_close(v$volume, prod(ranges))
  expect_close(v$vinv, 1 / prod(ranges))
  expect_close(abs(v$axes), abs(e$vectors[, 2:1]))
})

test_that("volume() reports data without extent and rejects bad data", {
  line <- cbind(1:10, 0)
  expect_warning(v <- volume(line), "zero volume")
  expect_true(is.na(v$vinv))
  expect_error(volume(matrix(numeric(0), 0, 2)), "'x' must have at least 1 row")
  expect_error(volume(cbind(1, Inf)), "'x' must not contain missing, NaN or infinite")
})
