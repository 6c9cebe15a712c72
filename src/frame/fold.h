// The weighted mean and the scatter fold: the rows sqrt(z_i) (x_i - mu),
// i = 1..n in increasing order, rotated into an upper triangular factor U by
// Givens rotations (the drotg/drot sequence of frame/givens.h), so that
// afterwards U^T U = sum_i z_i (x_i - mu)(x_i - mu)^T without the scatter
// ever being formed. Every form gives the same bits:
//
//   plain       fold_row_into_factor: one row at a time
//   blocked     fold_rows: a block of rows in a wavefront, row l's step j
//               right after row l-1's
//   wavefront   fold_stream: one continuous wavefront over all rows, the
//               factor held by rows, up to p rows in flight (two or four
//               rotations generated side by side)
//
// fold_weighted_scatter chooses between the last two by the room p needs.
// Typical use (p-by-p factor U with leading dimension p, row scratch w):
//
//   const auto U = zor::matrix(Sigma, p, p);
//   zor::clear_upper_triangle(U);
//   const double s = zor::fold_weighted_scatter(X, Z.col(k), mean, U, w);
//   zor::scale_factor_columns(U, 1.0 / std::sqrt(s));
//
// The mean and the weighted rows are formed with the arithmetic of the BLAS
// calls they once were (daxpy, dscal), operation for operation.
#ifndef ZOR_FRAME_FOLD_H
#define ZOR_FRAME_FOLD_H

#include <cmath>
#include <cstddef>

#include "blas.h"
#include "covariance.h"
#include "givens.h"
#include "views.h"

namespace zor {

using givens::Lanes;

// s = sum_i z_i (in increasing i) and mean := sum_i z_i x_i * (1/s): each
// weighted row added to a cleared mean as daxpy adds it (a zero weight skips
// its row, as daxpy does for alpha = 0; the product comes first in each
// sum), one column at a time with four columns' sums interleaved, then
// scaled by the reciprocal as dscal does (not at all when it is 1). Every
// addition and product names its first operand (givens::first_plus,
// first_times), so where two NaNs meet the one that survives is the one the
// reference daxpy/dscal sequence keeps; weighted_means_of_rows
// (frame/centring.h) leaves that choice to the compiler.
inline double weighted_mean_in_operand_order(const Matrix<const double>& X, const double* weights,
                                             double* mean) {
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

// Row i of X := row i minus mu (daxpy), then rotated into the factor U, for
// i = 1..n in this order; each row is left holding drotg's reconstruction
// values.
inline void centre_and_fold_rows(const Matrix<double>& X, const double* mu,
                                 const Matrix<double>& U) {
  for (int i = 0; i < X.rows; ++i) {
    blas::axpy(X.cols, -1.0, mu, 1, X.at(i, 0), X.ld);
    fold_row_into_factor(U, X.at(i, 0), X.ld);
  }
}

// Doubles of stack room for one block of rows (kBlockRows rows of p values),
// and for the rows in flight of a fold and its factor.
constexpr int kBlockRows = 8;
constexpr int kRowTile = 4096;

// Rows per block for p variables: kBlockRows while the block fits the tile,
// fewer for large p, 0 when not even one row fits (the caller's p-vector is
// then the block).
inline int block_rows(int p) {
  const int fit = p > 0 ? kRowTile / p : kBlockRows;
  return fit < kBlockRows ? fit : kBlockRows;
}

// Where a block of rows lives: the stack tile, or the caller's p-vector w for
// a p too large for the tile (one row at a time).
struct Block {
  double* data;
  int rows;  // rows per block (the stride between variables)
};
inline Block row_block(double* tile, double* w, int p) {
  const int rows = block_rows(p);
  return rows > 0 ? Block{tile, rows} : Block{w, 1};
}

// One drotg/drot step j of the fold of v (unit stride) into U.
inline void fold_step(const Matrix<double>& U, double* v, int j) {
  const givens::Rotation rotation = givens::generate(U(j, j), v[j]);
  givens::apply(U.cols - j - 1, U.at(j, j + 1), U.ld, v + j + 1, 1, rotation);
}

// Folds the rows v_0, v_1, ... (count of them, each p values apart in rows)
// into U in this order, as a wavefront: row l's step j needs only row l-1's
// step j, so the steps of consecutive rows are interleaved.
inline void fold_rows(const Matrix<double>& U, double* rows, int count) {
  const int p = U.cols;
  for (int t = 0; t < p + count - 1; ++t) {
    const int first = t - p + 1 > 0 ? t - p + 1 : 0;
    const int last = t < count - 1 ? t : count - 1;
    for (int l = last; l >= first; --l)
      fold_step(U, rows + static_cast<std::ptrdiff_t>(l) * p, t - l);
  }
}

struct Wavefront {
  double* R;     // the factor by rows
  int p;
  double* ring;  // the rows in flight
  int capacity;  // rows the ring holds: a power of two, at least p
  double* row(int i) const {
    return ring + static_cast<std::ptrdiff_t>(i & (capacity - 1)) * p;
  }
  double* factor_row(int j) const { return R + static_cast<std::ptrdiff_t>(j) * p; }
};

// Tick t for the rows first..last in flight (row i takes its step t - i):
// the drotg steps two at a time, each rotation then applied to its factor
// row and its data row.
inline void fold_tick(const Wavefront& f, int t, int first, int last) {
  const int p = f.p;
  int i = first;
  for (; i + 1 <= last; i += 2) {
    const int j0 = t - i;
    const int j1 = j0 - 1;
    double* v0 = f.row(i);
    double* v1 = f.row(i + 1);
    double* r0 = f.factor_row(j0);
    double* r1 = f.factor_row(j1);
    givens::Rotation rot0, rot1;
    givens::generate_pair(r0[j0], v0[j0], r1[j1], v1[j1], rot0, rot1);
    givens::apply_contiguous(p - j0 - 1, r0 + j0 + 1, v0 + j0 + 1, rot0);
    givens::apply_contiguous(p - j1 - 1, r1 + j1 + 1, v1 + j1 + 1, rot1);
  }
  if (i == last) {
    const int j = t - i;
    double* v = f.row(i);
    double* r = f.factor_row(j);
    const givens::Rotation rotation = givens::generate(r[j], v[j]);
    givens::apply_contiguous(p - j - 1, r + j + 1, v + j + 1, rotation);
  }
}

#if ZOR_GIVENS_SSE2
// fold_tick with four drotg steps at a time (AVX).
__attribute__((target("avx"))) inline void fold_tick_avx(const Wavefront& f, int t, int first,
                                                         int last) {
  const int p = f.p;
  int i = first;
  for (; i + 3 <= last; i += 4) {
    double* a[4];
    double* b[4];
    double* r[4];
    double* v[4];
    int j[4];
    for (int l = 0; l < 4; ++l) {
      j[l] = t - i - l;
      v[l] = f.row(i + l);
      r[l] = f.factor_row(j[l]);
      a[l] = r[l] + j[l];
      b[l] = v[l] + j[l];
    }
    givens::Rotation rotation[4];
    givens::generate_quad(a, b, rotation);
    for (int l = 0; l < 4; ++l)
      givens::apply_contiguous_avx(p - j[l] - 1, r[l] + j[l] + 1, v[l] + j[l] + 1, rotation[l]);
  }
  for (; i <= last; ++i) {
    const int j = t - i;
    double* v = f.row(i);
    double* r = f.factor_row(j);
    const givens::Rotation rotation = givens::generate(r[j], v[j]);
    givens::apply_contiguous_avx(p - j - 1, r + j + 1, v + j + 1, rotation);
  }
}
#endif

// The fold of the rows sqrt(z_i) (x_i - mean), i = 1..n in this order, into
// a factor held by rows (R[j p + c] = U(j, c), c >= j, so that a row of the
// factor is contiguous like the row being folded), as one continuous
// wavefront: row i's step j needs only row i-1's step j and its own step
// j-1, so at tick t row i takes step t - i and up to p rows are in flight.
// The rows live in a ring of capacity rows (a power of two, at least p; ring,
// p values each).
inline void fold_stream(const Matrix<const double>& X, const double* weights, const double* mean,
                        double* R, double* ring, int capacity, Lanes lanes) {
  const int n = X.rows;
  const int p = X.cols;
  const Wavefront f{R, p, ring, capacity};
  for (int t = 0; t < n + p - 1; ++t) {
    if (t < n) weighted_centred_row(X, t, mean, weights[t], f.row(t));
    const int first = t - p + 1 > 0 ? t - p + 1 : 0;
    const int last = t < n - 1 ? t : n - 1;
#if ZOR_GIVENS_SSE2
    if (lanes == Lanes::four) {
      fold_tick_avx(f, t, first, last);
      continue;
    }
#endif
    fold_tick(f, t, first, last);
  }
}

// mean := the weighted mean of the rows of X, then sqrt(z_i) (x_i - mean)
// folded into U for i = 1..n in increasing order: a continuous wavefront
// on a copy of U by rows when p is small enough for the tiles, blocks of
// rows folded in place otherwise (w, p values, is the block when p is
// beyond the row tile). Returns sum_i z_i.
inline double fold_weighted_scatter(const Matrix<const double>& X, const double* weights,
                                    double* mean, const Matrix<double>& U, double* w) {
  const double total = weighted_mean_in_operand_order(X, weights, mean);
  const int p = X.cols;
  double tile[kRowTile];
  if (p > 0 && static_cast<std::ptrdiff_t>(p) * p <= kRowTile) {
    double factor[kRowTile];
    for (int j = 0; j < p; ++j)
      for (int c = j; c < p; ++c) factor[j * p + c] = U(j, c);
    int capacity = 1;
    while (capacity < p) capacity *= 2;
    fold_stream(X, weights, mean, factor, tile, capacity, givens::widest_lanes());
    for (int j = 0; j < p; ++j)
      for (int c = j; c < p; ++c) U(j, c) = factor[j * p + c];
    return total;
  }
  const Block block = row_block(tile, w, p);
  for (int i0 = 0; i0 < X.rows; i0 += block.rows) {
    const int count = X.rows - i0 < block.rows ? X.rows - i0 : block.rows;
    for (int r = 0; r < count; ++r)
      weighted_centred_row(X, i0 + r, mean, weights[i0 + r],
                           block.data + static_cast<std::ptrdiff_t>(r) * p);
    fold_rows(U, block.data, count);
  }
  return total;
}

}  // namespace zor

#endif
