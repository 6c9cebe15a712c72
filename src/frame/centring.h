// Means of the rows of a data matrix (plain, or weighted by one column of
// z) and its centring, with the operation order of the BLAS sequences that
// define them.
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

// Columns j0 .. j0+J-1 of the weighted sum sum_i w_i x_i into sum. Each column is one chain over the
// rows in increasing i, as daxpy(p, w_i, x(i,.), n, sum, 1) for i = 1..n
// builds it from a cleared vector; the J chains of a tile run side by side.
// daxpy adds nothing for w_i = 0; adding +0 instead is the same, since a sum
// that starts at +0 never becomes -0, and it keeps an infinite or NaN x_i
// of a zero weight out of the sum as daxpy does.
template <int J>
void add_weighted_columns(const Matrix<const double>& X, const double* w, int j0, double* sum) {
  double acc[J];
  const double* column[J];
  for (int jj = 0; jj < J; ++jj) {
    acc[jj] = 0.0;
    column[jj] = X.col(j0 + jj);
  }
  for (int i = 0; i < X.rows; ++i) {
    const double wi = w[i];
    for (int jj = 0; jj < J; ++jj) {
      const double t = wi * column[jj][i];
      acc[jj] += wi == 0.0 ? 0.0 : t;
    }
  }
  for (int jj = 0; jj < J; ++jj) sum[j0 + jj] = acc[jj];
}

// mean := sum_i w_i x_i / sum_i w_i over the rows of X; returns sum_i w_i.
// The bits of the BLAS form: the weights summed and the rows accumulated
// in increasing i (daxpy per row into a cleared mean), the mean then scaled
// by the reciprocal 1/s (dscal), not divided entry by entry. Here the data
// are read column by column, a few columns at a time.
inline double weighted_mean_of_rows(const Matrix<const double>& X, const double* w, double* mean) {
  double total = 0.0;
  for (int i = 0; i < X.rows; ++i) total += w[i];
  int j = 0;
  for (; j + 4 <= X.cols; j += 4) add_weighted_columns<4>(X, w, j, mean);
  for (; j + 2 <= X.cols; j += 2) add_weighted_columns<2>(X, w, j, mean);
  for (; j < X.cols; ++j) add_weighted_columns<1>(X, w, j, mean);
  const double reciprocal = 1.0 / total;
  for (j = 0; j < X.cols; ++j) mean[j] = reciprocal * mean[j];
  return total;
}

}  // namespace zor

#endif
