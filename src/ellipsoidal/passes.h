// The density loops of the ellipsoidal models as fused passes over the
// rows, with the arithmetic of the BLAS calls they replace, operation for
// operation (each output keeps its own order of operations, so the results
// are bit for bit those of the reference BLAS calls). The weighted mean and
// the scatter fold of the M-steps are in frame/fold.h.
//
//   centring         dcopy of the row, daxpy of -mean: w_j = (-mean_j) + x_ij
//   solves           dtrsv 'U','T','N' and 'L','N','N' with unit stride
//   squared length   ddot of the solution with itself (its unrolling by five
//                    sets which operand of each sum comes first)
//   term             exp(-(d/2 + c)), times a proportion (in log space
//                    -(d/2 + c) plus the log of the proportion)
//
// Rows are handled in blocks held in stack tiles, so that independent rows
// run side by side: two to a register everywhere on x86-64 (SSE2), four
// where the processor has AVX (chosen at run time; every width gives the
// same bits). Where two NaNs meet the result depends on the order of the
// operands, so every commutative operation names its first operand
// (givens::first_plus, givens::first_times) in the order the reference
// library uses.
#ifndef ZOR_ELLIPSOIDAL_PASSES_H
#define ZOR_ELLIPSOIDAL_PASSES_H

#include <cmath>
#include <cstddef>

#include "frame/covariance.h"
#include "frame/fold.h"
#include "frame/givens.h"
#include "frame/mixture.h"
#include "frame/views.h"

namespace zor::ellipsoidal {

using givens::first_plus;
using givens::first_times;

// Rows i0 .. i0+count-1 of X centred: block(r, j) := (-mean_j) + x(i0+r, j).
inline void centre_rows(const Matrix<const double>& X, int i0, int count, const double* mean,
                        const Block& block) {
  for (int j = 0; j < X.cols; ++j) {
    const double* x = X.col(j) + i0;
    double* out = block.data + static_cast<std::ptrdiff_t>(j) * block.rows;
    const double m = negated(mean[j]);
    for (int r = 0; r < count; ++r) out[r] = first_plus(m, x[r]);
  }
}

// In place for each block row: y with F^T y = v (F upper triangular, dtrsv
// 'U','T','N': y_j = (v_j - sum_{i<j} F_ij y_i) / F_jj, the sum subtracted
// term by term in increasing i).
inline void solve_upper_transposed(const Matrix<const double>& F, int count, const Block& block) {
  const std::ptrdiff_t stride = block.rows;
  for (int j = 0; j < F.cols; ++j) {
    double* yj = block.data + j * stride;
    for (int i = 0; i < j; ++i) {
      const double a = F(i, j);
      const double* yi = block.data + i * stride;
      for (int r = 0; r < count; ++r) yj[r] = yj[r] - first_times(a, yi[r]);
    }
    const double d = F(j, j);
    for (int r = 0; r < count; ++r) yj[r] = yj[r] / d;
  }
}

// In place for each block row: y with L y = v (L lower triangular, dtrsv
// 'L','N','N': column by column, a zero y_j skips its column entirely).
inline void solve_lower(const Matrix<const double>& L, int count, const Block& block) {
  const std::ptrdiff_t stride = block.rows;
  const int p = L.cols;
  for (int j = 0; j < p; ++j) {
    double* yj = block.data + j * stride;
    const double d = L(j, j);
    for (int r = 0; r < count; ++r) {
      if (yj[r] == 0.0) continue;
      yj[r] = yj[r] / d;
      const double t = yj[r];
      for (int i = j + 1; i < p; ++i) {
        double& yi = block.data[i * stride + r];
        yi = yi - first_times(L(i, j), t);
      }
    }
  }
}

// ddot(p, y, 1, y, 1) of block row r: the first p mod 5 squares added to the
// running sum, then five at a time, the first and last of each five coming
// before the running sum in their additions.
inline double squared_length(const Block& block, int r, int p) {
  const std::ptrdiff_t stride = block.rows;
  const double* y = block.data + r;
  const auto sq = [&](int j) { return first_times(y[j * stride], y[j * stride]); };
  double sum = 0.0;
  const int m = p % 5;
  for (int j = 0; j < m; ++j) sum = first_plus(sum, sq(j));
  for (int j = m; j < p; j += 5) {
    double t = first_plus(sq(j), sum);
    t = first_plus(t, sq(j + 1));
    t = first_plus(t, sq(j + 2));
    t = first_plus(t, sq(j + 3));
    sum = first_plus(sq(j + 4), t);
  }
  return sum;
}

// exp(-(d/2 + c)), with d/2 formed as d * 0.5 (the same value); in log
// space the exponent itself.
template <Space space = Space::plain>
inline double gaussian_term(double d, double constant) {
  const double exponent = -first_plus(first_times(d, 0.5), constant);
  if constexpr (space == Space::plain) {
    return std::exp(exponent);
  } else {
    return exponent;
  }
}

// How the triangular factor of a covariance is held.
enum class Solve { upper_transposed, lower };

#if ZOR_GIVENS_SSE2
// A full block of kBlockRows rows under an upper factor, two rows to a
// register: the solve (each y_j held for all rows while the sum is
// subtracted) and the squared lengths in the order of solve_upper_transposed
// and squared_length, lane by lane. lengths receives the kBlockRows values.
inline void solve_and_length_full_block(const Matrix<const double>& F, const Block& block,
                                        double* lengths) {
  constexpr int kPairs = kBlockRows / 2;
  const int p = F.cols;
  double* y = block.data;
  for (int j = 0; j < p; ++j) {
    __m128d t[kPairs];
    for (int q = 0; q < kPairs; ++q) t[q] = _mm_loadu_pd(y + j * kBlockRows + 2 * q);
    for (int i = 0; i < j; ++i) {
      const __m128d a = _mm_set1_pd(F(i, j));
      for (int q = 0; q < kPairs; ++q)
        t[q] = _mm_sub_pd(t[q], first_times(a, _mm_loadu_pd(y + i * kBlockRows + 2 * q)));
    }
    const __m128d d = _mm_set1_pd(F(j, j));
    for (int q = 0; q < kPairs; ++q) _mm_storeu_pd(y + j * kBlockRows + 2 * q, _mm_div_pd(t[q], d));
  }
  const auto sq = [&](int j, int q) {
    const __m128d v = _mm_loadu_pd(y + j * kBlockRows + 2 * q);
    return first_times(v, v);
  };
  const int m = p % 5;
  for (int q = 0; q < kPairs; ++q) {
    __m128d sum = _mm_setzero_pd();
    for (int j = 0; j < m; ++j) sum = first_plus(sum, sq(j, q));
    for (int j = m; j < p; j += 5) {
      __m128d t = first_plus(sq(j, q), sum);
      t = first_plus(t, sq(j + 1, q));
      t = first_plus(t, sq(j + 2, q));
      t = first_plus(t, sq(j + 3, q));
      sum = first_plus(sq(j + 4, q), t);
    }
    _mm_storeu_pd(lengths + 2 * q, sum);
  }
}
#endif

#if ZOR_GIVENS_SSE2
// The squares of variable j of four block rows (AVX).
__attribute__((target("avx"))) inline __m256d square_of_row_values(const double* y, int j) {
  const __m256d v = _mm256_loadu_pd(y + j * kBlockRows);
  return givens::first_times(v, v);
}

// solve_and_length_full_block with four rows to a register (AVX).
__attribute__((target("avx"))) inline void solve_and_length_full_block_avx(
    const Matrix<const double>& F, const Block& block, double* lengths) {
  constexpr int kQuads = kBlockRows / 4;
  const int p = F.cols;
  double* y = block.data;
  for (int j = 0; j < p; ++j) {
    __m256d t[kQuads];
    for (int q = 0; q < kQuads; ++q) t[q] = _mm256_loadu_pd(y + j * kBlockRows + 4 * q);
    for (int i = 0; i < j; ++i) {
      const __m256d a = _mm256_set1_pd(F(i, j));
      for (int q = 0; q < kQuads; ++q)
        t[q] = _mm256_sub_pd(t[q],
                             givens::first_times(a, _mm256_loadu_pd(y + i * kBlockRows + 4 * q)));
    }
    const __m256d d = _mm256_set1_pd(F(j, j));
    for (int q = 0; q < kQuads; ++q)
      _mm256_storeu_pd(y + j * kBlockRows + 4 * q, _mm256_div_pd(t[q], d));
  }
  const int m = p % 5;
  for (int q = 0; q < kQuads; ++q) {
    const double* yq = y + 4 * q;
    __m256d sum = _mm256_setzero_pd();
    for (int j = 0; j < m; ++j) sum = givens::first_plus(sum, square_of_row_values(yq, j));
    for (int j = m; j < p; j += 5) {
      __m256d t = givens::first_plus(square_of_row_values(yq, j), sum);
      t = givens::first_plus(t, square_of_row_values(yq, j + 1));
      t = givens::first_plus(t, square_of_row_values(yq, j + 2));
      t = givens::first_plus(t, square_of_row_values(yq, j + 3));
      sum = givens::first_plus(square_of_row_values(yq, j + 4), t);
    }
    _mm256_storeu_pd(lengths + 4 * q, sum);
  }
}
#endif

// out[i0 + r] := [weight *] exp(-(d/2 + c)) for the rows of a block, d the
// squared length of the solution with F of the centred row; the block holds
// the centred rows on entry and their solutions on return. weight null:
// no proportion. In log space out is the log-term and weight the log of the
// proportion, added.
template <Solve solve, Space space = Space::plain>
inline void block_terms(Lanes lanes, const Matrix<const double>& F, double constant,
                        const double* weight,
                        int count, const Block& block, double* out, std::ptrdiff_t out_stride) {
  double lengths[kBlockRows];
#if ZOR_GIVENS_SSE2
  if (solve == Solve::upper_transposed && count == kBlockRows && block.rows == kBlockRows) {
    if (lanes == Lanes::four) {
      solve_and_length_full_block_avx(F, block, lengths);
    } else {
      solve_and_length_full_block(F, block, lengths);
    }
  } else
#endif
  {
    if constexpr (solve == Solve::upper_transposed) {
      solve_upper_transposed(F, count, block);
    } else {
      solve_lower(F, count, block);
    }
    for (int r = 0; r < count; ++r) lengths[r] = squared_length(block, r, F.cols);
  }
  for (int r = 0; r < count; ++r) {
    double t = gaussian_term<space>(lengths[r], constant);
    if (weight) t = space == Space::plain ? first_times(t, *weight) : first_plus(t, *weight);
    out[r * out_stride] = t;
  }
}

// out(i) := [weight *] the term of row i under mean and F, for every row.
template <Solve solve, Space space = Space::plain>
inline void column_terms(const Matrix<const double>& X, const double* mean,
                         const Matrix<const double>& F, double constant, const double* weight,
                         double* out, double* w, Lanes lanes = givens::widest_lanes()) {
  double tile[kRowTile];
  const Block block = row_block(tile, w, X.cols);
  for (int i0 = 0; i0 < X.rows; i0 += block.rows) {
    const int count = X.rows - i0 < block.rows ? X.rows - i0 : block.rows;
    centre_rows(X, i0, count, mean, block);
    block_terms<solve, space>(lanes, F, constant, weight, count, block, out + i0, 1);
  }
}

}  // namespace zor::ellipsoidal

#endif
