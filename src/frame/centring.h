// The mean of the rows of a data matrix and its centring, as zortrw_,
// zorvol_ and the spherical single-component fit form them.
#ifndef ZOR_FRAME_CENTRING_H
#define ZOR_FRAME_CENTRING_H

#include "blas.h"
#include "views.h"

namespace zor {

// mean := the sum of the rows of X each scaled by 1/n, added by daxpy in
// increasing row order to a cleared mean (n = 0 leaves it 0).
inline void mean_of_rows(const Matrix<double>& X, double* mean) {
  const double scale = 1.0 / X.rows;
  const double zero = 0.0;
  blas::copy(X.cols, &zero, 0, mean, 1);
  for (int i = 0; i < X.rows; ++i) blas::axpy(X.cols, scale, X.at(i, 0), X.ld, mean, 1);
}

// Column j of X minus mean(j) for every j (daxpy from the scalar with a zero
// increment); returns the sum of squares of the centred data, column by
// column in increasing j, each column's own by ddot.
inline double centre_and_sum_squares(const Matrix<double>& X, const double* mean) {
  double total = 0.0;
  for (int j = 0; j < X.cols; ++j) {
    blas::axpy(X.rows, -1.0, &mean[j], 0, X.col(j), 1);
    total += blas::dot(X.rows, X.col(j), 1, X.col(j), 1);
  }
  return total;
}

}  // namespace zor

#endif
