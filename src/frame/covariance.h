// Covariance matrices kept as triangular factors.
//
// The general Gaussian models never form a scatter matrix as a sum of outer
// products. Instead each weighted, centred observation v = sqrt(z) (x_i - mu)
// is rotated into an upper triangular factor U by Givens rotations, so that
// afterwards U^T U = sum of v v^T; scaling U's columns then gives a
// covariance whose conditioning is that of the data, not of its square.
//
// Typical use (p-by-p factor U with leading dimension p, row scratch w):
//
//   const auto U = zor::matrix(Sigma, p, p);
//   zor::clear_upper_triangle(U);
//   const double s = zor::weighted_mean(X, Z.col(k), mean);
//   for (int i = 0; i < n; ++i) {
//     zor::weighted_centred_row(X, i, mean, Z(i, k), w);
//     zor::fold_row_into_factor(U, w, 1);
//   }
//   zor::scale_factor_columns(U, 1.0 / std::sqrt(s));
//   const zor::DiagonalRange range = zor::diagonal_range(U);
//   const double r = range.ratio();                      // smin / (smax + 1)
//   const double c = p * zor::L2PI / 2 + zor::log_det_from_diagonal(U);
//
// (ellipsoidal/passes.h runs the fold and the densities over blocks of rows.)
//
// The mean and the weighted rows are formed with the arithmetic of the BLAS
// calls they once were (daxpy, dscal), operation for operation, so results
// do not depend on which form runs.
//
// Diagonal elements of a factor may be negative (the sign convention of
// drotg); every helper here that reads the diagonal takes absolute values.
#ifndef ZOR_FRAME_COVARIANCE_H
#define ZOR_FRAME_COVARIANCE_H

#include <cmath>
#include <cstddef>

#include "blas.h"
#include "givens.h"
#include "views.h"
#include "zor.h"

namespace zor {

// Entries 1..j of every column j of the square matrix U := 0 (the upper
// triangle, diagonal included); the strict lower triangle is not touched.
inline void clear_upper_triangle(const Matrix<double>& U) {
  const double zero = 0.0;
  for (int j = 0; j < U.cols; ++j) blas::copy(j + 1, &zero, 0, U.col(j), 1);
}

// s = sum_i z_i (in increasing i) and mean := sum_i z_i x_i * (1/s): each
// weighted row added to a cleared mean as daxpy adds it (a zero weight skips
// its row, as daxpy does for alpha = 0; the product comes first in each
// sum), one column at a time with four columns' sums interleaved, then
// scaled by the reciprocal as dscal does (not at all when it is 1).
inline double weighted_mean(const Matrix<const double>& X, const double* weights, double* mean) {
  using givens::first_plus;
  using givens::first_times;
  double total = 0.0;
  for (int i = 0; i < X.rows; ++i) total = first_plus(total, weights[i]);
  const int p = X.cols;
  int j = 0;
  for (; j + 4 <= p; j += 4) {
    const double* x0 = X.col(j);
    const double* x1 = X.col(j + 1);
    const double* x2 = X.col(j + 2);
    const double* x3 = X.col(j + 3);
    double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
    for (int i = 0; i < X.rows; ++i) {
      const double w = weights[i];
      if (w == 0.0) continue;
      a0 = first_plus(first_times(x0[i], w), a0);
      a1 = first_plus(first_times(x1[i], w), a1);
      a2 = first_plus(first_times(x2[i], w), a2);
      a3 = first_plus(first_times(x3[i], w), a3);
    }
    mean[j] = a0;
    mean[j + 1] = a1;
    mean[j + 2] = a2;
    mean[j + 3] = a3;
  }
  for (; j < p; ++j) {
    const double* x = X.col(j);
    double a = 0.0;
    for (int i = 0; i < X.rows; ++i) {
      const double w = weights[i];
      if (w != 0.0) a = first_plus(first_times(x[i], w), a);
    }
    mean[j] = a;
  }
  const double scale = 1.0 / total;
  if (scale != 1.0)
    for (j = 0; j < p; ++j) mean[j] = first_times(mean[j], scale);
  return total;
}

// -mean_j as daxpy with alpha = -1 forms it (a NaN kept as it is).
inline double negated(double mean) { return givens::first_times(mean, -1.0); }

// w := sqrt(weight) (x_i - mean): the row whose outer product w w^T is the
// observation's share weight (x_i - mean)(x_i - mean)^T of the scatter.
// Centred as dcopy and daxpy of -mean make it, w_j = (-mean_j) + x_ij, then
// scaled as dscal does (not at all when sqrt(weight) is 1).
inline void weighted_centred_row(const Matrix<const double>& X, int i, const double* mean,
                                 double weight, double* w) {
  const double root = std::sqrt(weight);
  for (int j = 0; j < X.cols; ++j) w[j] = givens::first_plus(negated(mean[j]), X(i, j));
  if (root != 1.0)
    for (int j = 0; j < X.cols; ++j) w[j] = givens::first_times(w[j], root);
}

// Rotates the row v (U.cols entries, stride inc; destroyed) into the upper
// triangular factor U, so that U^T U grows by v v^T (see givens::fold_row:
// the drotg/drot sequence, inline). v is left holding drotg's
// reconstruction values.
inline void fold_row_into_factor(const Matrix<double>& U, double* v, int inc) {
  givens::fold_row(U, v, inc);
}

// Entries 1..j of every column j of U multiplied by factor (dscal), so that
// U^T U is scaled by factor^2.
inline void scale_factor_columns(const Matrix<double>& U, double factor) {
  for (int j = 0; j < U.cols; ++j) blas::scal(j + 1, factor, U.col(j), 1);
}

// Smallest and largest absolute diagonal element of a square factor.
struct DiagonalRange {
  double smin;
  double smax;
  // The conditioning ratio smin / (smax + 1): near zero for a nearly
  // singular factor, and not fooled by a factor that is uniformly small.
  double ratio() const { return smin / (smax + 1.0); }
};

// drnge_ along the diagonal (stride ld + 1). An empty factor (p < 1) has
// range (0, 0) and nothing is read: drnge_ itself would read U(1,1).
inline DiagonalRange diagonal_range(const Matrix<const double>& U) {
  DiagonalRange range{0.0, 0.0};
  const int count = U.cols;
  if (count < 1) return range;
  const int inc = U.ld + 1;
  drnge_(&count, U.data, &inc, &range.smin, &range.smax);
  return range;
}
inline DiagonalRange diagonal_range(const Matrix<double>& U) {
  return diagonal_range(read_only(U));
}

// The constant M that, added to every diagonal element of a factor with a
// nonnegative diagonal, raises its ratio to the target t:
// (smin + M) / (smax + M + 1) = t. Needs t < 1; not guarded.
inline double diagonal_shift(const DiagonalRange& range, double t) {
  return ((range.smax + 1.0) * t - range.smin) / (1.0 - t);
}

// U_jj := U_jj + sign * M for every j, as stored (with its sign): one daxpy
// with a zero increment on the scalar and stride ld + 1 on the diagonal.
// sign is +1 to apply a shift and -1 to undo it.
inline void shift_diagonal(const Matrix<double>& U, double sign, double M) {
  blas::axpy(U.cols, sign, &M, 0, U.data, U.ld + 1);
}

// sum_j log|U_jj| in increasing j: half the log-determinant of U^T U.
inline double log_det_from_diagonal(const Matrix<const double>& U) {
  double sum = 0.0;
  for (int j = 0; j < U.cols; ++j) sum += std::log(std::fabs(U(j, j)));
  return sum;
}
inline double log_det_from_diagonal(const Matrix<double>& U) {
  return log_det_from_diagonal(read_only(U));
}

// Which triangle carries the factor F of Sigma: lower (Sigma = F F^T, as
// dpotrf "L" leaves it) or upper (Sigma = F^T F, as the Givens fold builds it).
enum class Triangle { lower, upper };

// out := U^T U, both triangles, for the upper triangular factor U: entry
// (i,j), i <= j, is the dot product of length i of columns i and j of U,
// mirrored to (j,i). out may be a block of another array (its own ld) or
// U's own storage: columns are formed from the last one back and each from
// the diagonal up, so an entry is overwritten only after its last use.
inline void form_covariance_from_factor(const Matrix<const double>& U, const Matrix<double>& out) {
  for (int j = U.cols - 1; j >= 0; --j) {
    for (int i = j; i >= 0; --i) {
      const double value = blas::dot(i + 1, U.col(i), 1, U.col(j), 1);
      out(i, j) = value;
      if (i != j) out(j, i) = value;
    }
  }
}

inline void form_covariance_from_factor(const Matrix<double>& U, const Matrix<double>& out) {
  form_covariance_from_factor(read_only(U), out);
}

// Columns of the p-by-p block `from` copied into `to` (dcopy per column).
inline void copy_block(const Matrix<const double>& from, const Matrix<double>& to) {
  for (int j = 0; j < from.cols; ++j) blas::copy(from.rows, from.col(j), 1, to.col(j), 1);
}
inline void copy_block(const Matrix<double>& from, const Matrix<double>& to) {
  copy_block(read_only(from), to);
}

}  // namespace zor

#endif
