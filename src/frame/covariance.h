// Covariance matrices kept as triangular factors: clearing and scaling a
// factor, the range of its diagonal and its log-determinant.
//
// The general Gaussian models never form a scatter matrix as a sum of outer
// products: each weighted, centred observation is rotated into an upper
// triangular factor U (frame/fold.h), so that U^T U is the scatter; scaling
// U's columns then gives a covariance whose conditioning is that of the
// data, not of its square.
//
//   zor::scale_factor_columns(U, 1.0 / std::sqrt(s));
//   const zor::ValueRange range = zor::diagonal_range(U);
//   const double r = range.ratio();                      // smin / (smax + 1)
//   const double c = p * zor::L2PI / 2 + zor::log_det_from_diagonal(U);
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

// Every entry of A := 0, column by column (dcopy of one zero).
inline void clear_matrix(const Matrix<double>& A) {
  const double zero = 0.0;
  for (int j = 0; j < A.cols; ++j) blas::copy(A.rows, &zero, 0, A.col(j), 1);
}

// Entries 1..j of every column j of the square matrix U := 0 (the upper
// triangle, diagonal included); the strict lower triangle is not touched.
inline void clear_upper_triangle(const Matrix<double>& U) {
  const double zero = 0.0;
  for (int j = 0; j < U.cols; ++j) blas::copy(j + 1, &zero, 0, U.col(j), 1);
}

// Entries 1..j of every column j of U multiplied by factor (dscal), so that
// U^T U is scaled by factor^2.
inline void scale_factor_columns(const Matrix<double>& U, double factor) {
  for (int j = 0; j < U.cols; ++j) blas::scal(j + 1, factor, U.col(j), 1);
}

// Smallest and largest absolute value of a set of values, as drnge_ finds
// them (the diagonal of a factor, a vector of eigenvalues).
struct ValueRange {
  double smin;
  double smax;
  // The conditioning ratio smin / (smax + 1): near zero for a nearly
  // singular factor, and not fooled by values that are uniformly small.
  double ratio() const { return smin / (smax + 1.0); }
  // smin / smax: the plain ratio of extreme values.
  double plain_ratio() const { return smin / smax; }
};

// drnge_ along the diagonal (stride ld + 1). An empty factor (p < 1) has
// range (0, 0) and nothing is read: drnge_ itself would read U(1,1).
inline ValueRange diagonal_range(const Matrix<const double>& U) {
  ValueRange range{0.0, 0.0};
  const int count = U.cols;
  if (count < 1) return range;
  const int inc = U.ld + 1;
  drnge_(&count, U.data, &inc, &range.smin, &range.smax);
  return range;
}
inline ValueRange diagonal_range(const Matrix<double>& U) {
  return diagonal_range(read_only(U));
}

// The constant M that, added to every diagonal element of a factor with a
// nonnegative diagonal, raises its ratio to the target t:
// (smin + M) / (smax + M + 1) = t. Needs t < 1; not guarded.
inline double diagonal_shift(const ValueRange& range, double t) {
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
