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

// mu(j) := column j of X dotted with a vector of n entries 1/n (ddot with a
// zero increment on the scalar).
inline void column_means(const Matrix<double>& X, double* mu) {
  const double inverse = 1.0 / X.rows;
  for (int j = 0; j < X.cols; ++j) mu[j] = blas::dot(X.rows, &inverse, 0, X.col(j), 1);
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

// True when every entry of X is a finite number.
inline bool all_finite(const Matrix<const double>& X) {
  bool finite = true;
  for (int j = 0; j < X.cols; ++j) {
    const double* column = X.col(j);
    for (int i = 0; i < X.rows; ++i) finite &= column[i] - column[i] == 0.0;
  }
  return finite;
}

// Weighted sums sum_i w_k(i) x_i of several weight columns w_k at once.
// Each entry (j, k) is one chain over the rows in increasing i, as
// daxpy(p, w_k(i), x(i,.), n, sum_k, 1) for i = 1..n builds it from a
// cleared vector. daxpy adds nothing for a zero weight. Adding the product
// 0 * x = +-0 instead is the same for a finite x, since a sum that starts at
// +0 never becomes -0; only an infinite or NaN x of a zero weight needs
// keeping out (finite false), at the price of a selection per entry. The
// rows are taken in blocks, and inside a block the C x J chains of J columns
// and C weight columns run side by side.
constexpr int kMeanBlock = 256;

template <int C, int J, bool finite>
void add_weighted_block(const Matrix<const double>& X, const double* const* w, int i0, int b,
                        int j0, double* sums, int ld) {
  double acc[J][C];
  const double* column[J];
#pragma GCC unroll 8
  for (int jj = 0; jj < J; ++jj) {
    column[jj] = X.col(j0 + jj) + i0;
#pragma GCC unroll 8
    for (int kk = 0; kk < C; ++kk) acc[jj][kk] = sums[j0 + jj + kk * ld];
  }
  for (int r = 0; r < b; ++r) {
#pragma GCC unroll 8
    for (int kk = 0; kk < C; ++kk) {
      const double wi = w[kk][i0 + r];
#pragma GCC unroll 8
      for (int jj = 0; jj < J; ++jj) {
        const double t = wi * column[jj][r];
        if constexpr (finite) {
          acc[jj][kk] += t;
        } else {
          acc[jj][kk] += wi == 0.0 ? 0.0 : t;
        }
      }
    }
  }
#pragma GCC unroll 8
  for (int jj = 0; jj < J; ++jj)
#pragma GCC unroll 8
    for (int kk = 0; kk < C; ++kk) sums[j0 + jj + kk * ld] = acc[jj][kk];
}

template <int C, bool finite>
void weighted_means_of(const Matrix<const double>& X, const double* const* w, double* means,
                       int ld, double* totals) {
  constexpr int J = C == 1 ? 4 : C <= 3 ? 2 : 1;  // about four chains or more in flight
  for (int kk = 0; kk < C; ++kk) {
    totals[kk] = 0.0;
    for (int j = 0; j < X.cols; ++j) means[j + kk * ld] = 0.0;
  }
  for (int i0 = 0; i0 < X.rows; i0 += kMeanBlock) {
    const int b = X.rows - i0 < kMeanBlock ? X.rows - i0 : kMeanBlock;
    for (int r = 0; r < b; ++r)
#pragma GCC unroll 8
      for (int kk = 0; kk < C; ++kk) totals[kk] += w[kk][i0 + r];
    int j = 0;
    for (; j + J <= X.cols; j += J) add_weighted_block<C, J, finite>(X, w, i0, b, j, means, ld);
    for (; j < X.cols; ++j) add_weighted_block<C, 1, finite>(X, w, i0, b, j, means, ld);
  }
  for (int kk = 0; kk < C; ++kk) {
    const double reciprocal = 1.0 / totals[kk];  // dscal by 1/s, not a division
    for (int j = 0; j < X.cols; ++j) means[j + kk * ld] = reciprocal * means[j + kk * ld];
  }
}

template <int C>
void weighted_means_of(const Matrix<const double>& X, bool finite, const double* const* w,
                       double* means, int ld, double* totals) {
  if (finite) {
    weighted_means_of<C, true>(X, w, means, ld, totals);
  } else {
    weighted_means_of<C, false>(X, w, means, ld, totals);
  }
}

// Components whose means one pass over the data forms.
constexpr int kMeansAtOnce = 8;

// For the count weight columns w[0..count), 1 <= count <= kMeansAtOnce:
// column kk of means (leading dimension ld) := sum_i w_kk(i) x_i / s_kk and
// totals[kk] := s_kk = sum_i w_kk(i), summed in increasing i; the sum scaled
// by the reciprocal 1/s (dscal), not divided entry by entry. One pass over
// x; finite says whether every entry of X is finite (all_finite). Where two
// NaNs meet, which one survives is not pinned here: the operands are not
// named as in weighted_mean_in_operand_order (frame/fold.h).
inline void weighted_means_of_rows(const Matrix<const double>& X, bool finite,
                                   const double* const* w, int count, double* means, int ld,
                                   double* totals) {
  switch (count) {
    case 1: return weighted_means_of<1>(X, finite, w, means, ld, totals);
    case 2: return weighted_means_of<2>(X, finite, w, means, ld, totals);
    case 3: return weighted_means_of<3>(X, finite, w, means, ld, totals);
    case 4: return weighted_means_of<4>(X, finite, w, means, ld, totals);
    case 5: return weighted_means_of<5>(X, finite, w, means, ld, totals);
    case 6: return weighted_means_of<6>(X, finite, w, means, ld, totals);
    case 7: return weighted_means_of<7>(X, finite, w, means, ld, totals);
    default: return weighted_means_of<8>(X, finite, w, means, ld, totals);
  }
}

// mean := sum_i w_i x_i / sum_i w_i over the rows of X; returns sum_i w_i
// (the single-column case of weighted_means_of_rows).
inline double weighted_mean_of_rows(const Matrix<const double>& X, const double* w, double* mean) {
  double total = 0.0;
  weighted_means_of_rows(X, all_finite(X), &w, 1, mean, X.cols, &total);
  return total;
}

}  // namespace zor

#endif
