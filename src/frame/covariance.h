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
//   // (the mean and the loop in one call:
//   //  const double s = zor::fold_weighted_scatter(X, Z.col(k), mean, U, w);)
//   zor::scale_factor_columns(U, 1.0 / std::sqrt(s));
//   const zor::DiagonalRange range = zor::diagonal_range(U);
//   const double r = range.ratio();                      // smin / (smax + 1)
//   const double c = p * zor::L2PI / 2 + zor::log_det_from_diagonal(U);
//   zor::centre_row(X, i, mean, w);
//   const double d = zor::squared_mahalanobis(zor::Triangle::upper, U, w);
//   const double t = zor::gaussian_term(d, c);           // exp(-(d/2 + c))
//   // (the three lines in one call:
//   //  zor::density_term(zor::Triangle::upper, X, i, mean, U, c, w))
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

// mean := sum_i z_i x_i / sum_i z_i over the rows of X; returns sum_i z_i.
// The weights are summed and the rows accumulated in increasing i, and the
// mean is scaled by the reciprocal 1/s (not divided entry by entry).
inline double weighted_mean(const Matrix<const double>& X, const double* weights, double* mean) {
  const double zero = 0.0;
  blas::copy(X.cols, &zero, 0, mean, 1);
  double total = 0.0;
  for (int i = 0; i < X.rows; ++i) {
    total += weights[i];
    blas::axpy(X.cols, weights[i], X.at(i, 0), X.ld, mean, 1);
  }
  blas::scal(X.cols, 1.0 / total, mean, 1);
  return total;
}

// w := x_i - mean (row i of X read in place with stride ld).
inline void centre_row(const Matrix<const double>& X, int i, const double* mean, double* w) {
  blas::copy(X.cols, X.at(i, 0), X.ld, w, 1);
  blas::axpy(X.cols, -1.0, mean, 1, w, 1);
}

// w := sqrt(weight) (x_i - mean): the row whose outer product w w^T is the
// observation's share weight (x_i - mean)(x_i - mean)^T of the scatter.
inline void weighted_centred_row(const Matrix<const double>& X, int i, const double* mean,
                                 double weight, double* w) {
  centre_row(X, i, mean, w);
  blas::scal(X.cols, std::sqrt(weight), w, 1);
}

// Rotates the row v (U.cols entries, stride inc; destroyed) into the upper
// triangular factor U, so that U^T U grows by v v^T (see givens::fold_row:
// the drotg/drot sequence, inline). v is left holding drotg's
// reconstruction values.
inline void fold_row_into_factor(const Matrix<double>& U, double* v, int inc) {
  givens::fold_row(U, v, inc);
}

// The scatter of one component folded into U: mean := the weighted mean of
// the rows of X, then sqrt(z_i) (x_i - mean) rotated into U for i = 1..n
// in increasing order (w holds each row). Returns the weight sum_i z_i.
// U^T U grows by sum_i z_i (x_i - mean)(x_i - mean)^T.
inline double fold_weighted_scatter(const Matrix<const double>& X, const double* weights,
                                    double* mean, const Matrix<double>& U, double* w) {
  const double total = weighted_mean(X, weights, mean);
  for (int i = 0; i < X.rows; ++i) {
    weighted_centred_row(X, i, mean, weights[i], w);
    fold_row_into_factor(U, w, 1);
  }
  return total;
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

// v^T Sigma^-1 v for the factor F: solves the triangular system with F
// (lower: F y = v; upper: F^T y = v) in place in v and returns y^T y.
inline double squared_mahalanobis(Triangle triangle, const Matrix<const double>& F, double* v) {
  if (triangle == Triangle::lower) {
    blas::trsv('L', 'N', 'N', F.cols, F.data, F.ld, v, 1);
  } else {
    blas::trsv('U', 'T', 'N', F.cols, F.data, F.ld, v, 1);
  }
  return blas::dot(F.cols, v, 1, v, 1);
}
inline double squared_mahalanobis(Triangle triangle, const Matrix<double>& F, double* v) {
  return squared_mahalanobis(triangle, read_only(F), v);
}

// Gaussian density term exp(-(d/2 + c)) for the squared distance d and the
// log-constant c = p log(2 pi) / 2 + sum_j log|F_jj|; no exponent shifting.
inline double gaussian_term(double distance, double constant) {
  return std::exp(-(distance / 2.0 + constant));
}

// Unweighted Gaussian term of row i of X under mean and the factor F of the
// covariance, exp(-(d/2 + c)) with d from squared_mahalanobis; w is scratch
// for the centred row and its solve.
inline double density_term(Triangle triangle, const Matrix<const double>& X, int i,
                           const double* mean, const Matrix<const double>& F, double constant,
                           double* w) {
  centre_row(X, i, mean, w);
  return gaussian_term(squared_mahalanobis(triangle, F, w), constant);
}
inline double density_term(Triangle triangle, const Matrix<const double>& X, int i,
                           const double* mean, const Matrix<double>& F, double constant,
                           double* w) {
  return density_term(triangle, X, i, mean, read_only(F), constant, w);
}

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
