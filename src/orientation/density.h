// The per-observation work of the eev and vev densities, over blocks of rows.
//
// For component k with mean mu, orientation V^T (slice, row r the r-th
// eigenvector) and divisors s_r (the square roots of the shape values, or
// the singular values scaled by the volume), the scaled squared distance of
// row i is
//   d_i = sum_r ( (sum_j V^T(r,j) (x_ij - mu_j)) / s_r )^2,
// the volume times the squared Mahalanobis distance. The operations are
// those of one dcopy/daxpy (centring), dgemv "N" with alpha 1 and beta 0
// (rotation: y_r starts at 0 and adds x_j V^T(r,j) for j = 1..p), p
// divisions and ddot (the squares added to 0 in increasing r) per row of the
// reference BLAS, in that order for every row; only the loops are arranged
// so that a block of rows is carried through each operation together and
// the compiler can use vector instructions across the rows.
#ifndef ZOR_ORIENTATION_DENSITY_H
#define ZOR_ORIENTATION_DENSITY_H

#include <cmath>
#include <cstddef>

#include "frame/givens.h"
#include "frame/mixture.h"
#include "frame/views.h"

namespace zor::orientation {

// Rows carried together. The centred block (p by kRowBlock) lives on the
// stack while p <= kMaxBlockedVariables; beyond that each row is centred into
// the caller's p-entry scratch and handled alone, with the same operations.
constexpr int kRowBlock = 8;
constexpr int kMaxBlockedVariables = 256;

// True when one of the count values is a NaN.
inline bool any_nan(int count, const double* v) {
  bool nan = false;
  for (int k = 0; k < count; ++k) nan |= v[k] != v[k];
  return nan;
}

// Row b of a centred block (p by rows) rotated, divided and squared with
// every operation's operands in the order of the reference dgemv and ddot:
// y_r := (V^T(r,j) x_j) + y_r for j = 1..p; ddot adds the first p mod 5
// squares after the running sum, then in each five the first and last
// before it. Where two NaNs meet the first operand's survives, so this
// order decides the result when the data hold NaNs of different kinds.
inline double ordered_distance(int p, const double* centred, int rows, int b, const double* Vt,
                               const double* divisor) {
  using givens::first_plus;
  using givens::first_times;
  const int m = p % 5;
  double sum = 0.0;
  for (int r = 0; r < p; ++r) {
    double y = 0.0;
    for (int j = 0; j < p; ++j)
      y = first_plus(first_times(Vt[r + static_cast<std::ptrdiff_t>(j) * p],
                                 centred[static_cast<std::ptrdiff_t>(j) * rows + b]),
                     y);
    const double w = y / divisor[r];
    const double square = first_times(w, w);
    const int position = r < m ? -1 : (r - m) % 5;
    sum = position == 0 || position == 4 ? first_plus(square, sum) : first_plus(sum, square);
  }
  return sum;
}

// d(b) := sum_r ((sum_j V^T(r,j) c(j,b)) / s_r)^2 for the rows b of a
// centred block c (p by rows), NaN-free: y_r starts at 0 and adds c_j V^T(r,j)
// in increasing j, the squares are added to 0 in increasing r.
template <int rows>
inline void rotated_distances(int p, const double* centred, const double* Vt,
                              const double* divisor, double* d) {
  double sum[rows];
  for (int b = 0; b < rows; ++b) sum[b] = 0.0;
  for (int r = 0; r < p; ++r) {
    double y[rows];
    for (int b = 0; b < rows; ++b) y[b] = 0.0;
    for (int j = 0; j < p; ++j) {
      const double v = Vt[r + static_cast<std::ptrdiff_t>(j) * p];
      const double* cj = centred + static_cast<std::ptrdiff_t>(j) * rows;
      for (int b = 0; b < rows; ++b) y[b] = y[b] + cj[b] * v;
    }
    const double s = divisor[r];
    for (int b = 0; b < rows; ++b) {
      const double w = y[b] / s;
      sum[b] = sum[b] + w * w;
    }
  }
  for (int b = 0; b < rows; ++b) d[b] = sum[b];
}

// rotated_distances for a full block of kRowBlock rows, with AVX2 where the
// processor has it (four rows to an instruction instead of two). Both
// versions carry out the same IEEE additions, multiplications and
// divisions in the same order on every row; AVX2 brings no fused
// multiply-add (that is its own extension, not enabled here), so the two
// give the same bits.
#if defined(__GNUC__) && defined(__x86_64__)
__attribute__((target("avx2"))) inline void rotated_block_distances_avx2(
    int p, const double* centred, const double* Vt, const double* divisor, double* d) {
  rotated_distances<kRowBlock>(p, centred, Vt, divisor, d);
}
inline void rotated_block_distances(int p, const double* centred, const double* Vt,
                                    const double* divisor, double* d) {
  if (__builtin_cpu_supports("avx2")) {
    rotated_block_distances_avx2(p, centred, Vt, divisor, d);
  } else {
    rotated_distances<kRowBlock>(p, centred, Vt, divisor, d);
  }
}
#else
inline void rotated_block_distances(int p, const double* centred, const double* Vt,
                                    const double* divisor, double* d) {
  rotated_distances<kRowBlock>(p, centred, Vt, divisor, d);
}
#endif

// The scaled squared distances of `rows` consecutive rows from `first`,
// into d; centred is room for p * rows values. exact: the operands of every
// operation in the reference order (ordered_distance) whatever the data;
// otherwise that order is kept only for blocks holding a NaN, since
// without NaNs among the operands every NaN an operation makes is the same
// default NaN and the order of the operands cannot show.
template <int rows>
inline void block_distances(const Matrix<const double>& X, int first, const double* mean,
                            const double* Vt, const double* divisor, bool exact,
                            double* centred, double* d) {
  const int p = X.cols;
  for (int j = 0; j < p; ++j) {
    const double* xj = X.col(j) + first;
    double* cj = centred + static_cast<std::ptrdiff_t>(j) * rows;
    const double m = mean[j];
    if (std::isnan(m)) {  // daxpy's (m (-1)) + x keeps the mean's NaN, quieted
      for (int b = 0; b < rows; ++b) cj[b] = m + 0.0;
    } else {
      for (int b = 0; b < rows; ++b) cj[b] = xj[b] - m;
    }
  }
  if (exact || any_nan(p * rows, centred)) {
    for (int b = 0; b < rows; ++b) d[b] = ordered_distance(p, centred, rows, b, Vt, divisor);
    return;
  }
  if constexpr (rows == kRowBlock) {
    rotated_block_distances(p, centred, Vt, divisor, d);
  } else {
    rotated_distances<rows>(p, centred, Vt, divisor, d);
  }
}

// Calls visit(i0, d, count) for consecutive blocks of rows, d holding the
// scaled squared distances of rows i0..i0+count-1 of X from component
// (mean, Vt, divisor). scratch: p entries, used only for large p.
template <class Visit>
inline void for_each_distance_block(const Matrix<const double>& X, const double* mean,
                                    const double* Vt, const double* divisor, double* scratch,
                                    Visit&& visit) {
  const int n = X.rows;
  const int p = X.cols;
  // NaNs in the orientation or the divisors: the reference order throughout.
  const bool exact = any_nan(p * p, Vt) || any_nan(p, divisor);
  double d[kRowBlock];
  int i = 0;
  if (p <= kMaxBlockedVariables) {
    double centred[kMaxBlockedVariables * kRowBlock];
    for (; i + kRowBlock <= n; i += kRowBlock) {
      block_distances<kRowBlock>(X, i, mean, Vt, divisor, exact, centred, d);
      visit(i, d, kRowBlock);
    }
    for (; i < n; ++i) {
      block_distances<1>(X, i, mean, Vt, divisor, exact, centred, d);
      visit(i, d, 1);
    }
  } else {
    for (; i < n; ++i) {
      block_distances<1>(X, i, mean, Vt, divisor, exact, scratch, d);
      visit(i, d, 1);
    }
  }
}

// Column k of Z := the scaled squared distances of every row.
inline void store_distances(const Matrix<const double>& X, const double* mean, const double* Vt,
                            const double* divisor, double* scratch, double* zk) {
  for_each_distance_block(X, mean, Vt, divisor, scratch, [&](int i0, const double* d, int count) {
    for (int b = 0; b < count; ++b) zk[i0 + b] = d[b];
  });
}

// Column k of Z := exp(-(d_i / volume + c) * 0.5), times weight unless it
// is null: the Gaussian term of every row, with c = p log(2 pi) + log det.
// In log space the exponent plus *weight, the log of the proportion.
template <Space space = Space::plain>
inline void store_terms(const Matrix<const double>& X, const double* mean, const double* Vt,
                        const double* divisor, double volume, double c, const double* weight,
                        double* scratch, double* zk) {
  for_each_distance_block(X, mean, Vt, divisor, scratch, [&](int i0, const double* d, int count) {
    for (int b = 0; b < count; ++b) {
      if constexpr (space == Space::log) {
        double t = -(d[b] / volume + c) * 0.5;
        if (weight) t += *weight;
        zk[i0 + b] = t;
        continue;
      }
      double t = std::exp(-(d[b] / volume + c) * 0.5);
      if (weight) t *= *weight;
      zk[i0 + b] = t;
    }
  });
}

}  // namespace zor::orientation

#endif
