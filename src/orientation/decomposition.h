// Pieces shared by the eev and vev M-steps and EM routines.
//
// Each component's weighted scatter matrix W_k = sum_i z(i,k) (x_i - mu_k)
// (x_i - mu_k)^T is kept as an upper triangular factor U_k (U_k^T U_k =
// W_k) built by Givens rotations; the singular value decomposition of U_k
// gives the eigenvalues of W_k (squared singular values, decreasing) and its
// eigenvectors (rows of V_k^T, written over U_k).
//
// The vev volumes and shape are the fixed point of two updates on the
// stored eigenvalues omega (column k for component k):
//   scale_k = (sum_j omega_kj / A_j) / (n_k p),
//   A      ~ sum_k omega_k / scale_k over the components whose scale
//            exceeds the volume bound, normalised to determinant 1.
#ifndef ZOR_ORIENTATION_DECOMPOSITION_H
#define ZOR_ORIENTATION_DECOMPOSITION_H

#include <cmath>
#include <cstddef>

#include "frame/blas.h"
#include "frame/covariance.h"
#include "frame/givens.h"
#include "frame/machine.h"
#include "frame/shape.h"
#include "frame/views.h"

namespace zor::orientation {

// Slice k of a p-by-p-by-G array.
inline Matrix<double> slice(double* O, int p, int k) {
  return matrix(O + static_cast<std::ptrdiff_t>(k) * p * p, p, p);
}

// mean := sum_i z_i x_i / sum_i z_i; returns the weight total sum_i z_i.
// The arithmetic of one daxpy per row added to a cleared mean (a row of
// weight 0 is skipped, as daxpy returns at once for a zero multiplier; each
// step is (x_ij z_i) + mean_j with the operands in that order, which decides
// whose NaN survives when two meet) and a final dscal by the reciprocal of
// the total, carried out a column at a time: each column's sum still adds
// the rows in increasing i. Four columns go together, so that four
// independent sums are in flight.
inline double weighted_mean_by_columns(const Matrix<const double>& X, const double* weights, double* mean) {
  const int n = X.rows;
  const int p = X.cols;
  double total = 0.0;
  for (int i = 0; i < n; ++i) total += weights[i];
  const double reciprocal = 1.0 / total;
  constexpr int kColumns = 4;
  int j = 0;
  for (; j + kColumns <= p; j += kColumns) {
    double sum[kColumns] = {0.0, 0.0, 0.0, 0.0};
    const double* x[kColumns];
    for (int c = 0; c < kColumns; ++c) x[c] = X.col(j + c);
    for (int i = 0; i < n; ++i) {
      const double weight = weights[i];
      if (weight == 0.0) continue;
      for (int c = 0; c < kColumns; ++c)
        sum[c] = givens::first_plus(givens::first_times(x[c][i], weight), sum[c]);
    }
    for (int c = 0; c < kColumns; ++c) mean[j + c] = givens::first_times(sum[c], reciprocal);
  }
  for (; j < p; ++j) {
    const double* x = X.col(j);
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
      if (weights[i] != 0.0) sum = givens::first_plus(givens::first_times(x[i], weights[i]), sum);
    mean[j] = givens::first_times(sum, reciprocal);
  }
  return total;
}

// x_ij - mean_j as daxpy(-1) forms it: (mean_j (-1)) + x_ij, operands in
// that order (a NaN mean wins over a NaN observation).
inline double centred(double x, double mean) {
  return givens::first_plus(givens::first_times(mean, -1.0), x);
}

// v := sqrt(weight) (x_i - mean), as dcopy, daxpy(-1) and dscal form it.
inline void weighted_centred_row_into(const Matrix<const double>& X, int i, const double* mean,
                                      double weight, double* v) {
  const double root = std::sqrt(weight);
  const double* x = X.data + i;
  for (int j = 0; j < X.cols; ++j)
    v[j] = givens::first_times(centred(x[static_cast<std::ptrdiff_t>(j) * X.ld], mean[j]), root);
}

// The factor during a wavefront fold is held by rows, entry (j, l) at
// R[j p + l], so that each drot runs over contiguous pairs.

// Step j of folding row v into the factor: the rotation drotg(R_jj, v_j)
// applied by drot to the rest of row j of R and of v.
inline void fold_step(double* R, int p, double* v, int j) {
  double* row = R + static_cast<std::ptrdiff_t>(j) * p;
  const givens::Rotation rotation = givens::generate(row[j], v[j]);
  givens::apply_contiguous(p - j - 1, row + j + 1, v + j + 1, rotation);
}

// Steps j0 of row v0 and j1 = j0 + 1 of row v1 together: their rotations
// are generated side by side (givens::generate_pair, the same operations in
// two lanes), each then applied to its own row of R. The rows' entries j0
// and j1 are left as they were: no later step reads them.
inline void fold_step_pair(double* R, int p, double* v0, int j0, double* v1, int j1) {
  double* row0 = R + static_cast<std::ptrdiff_t>(j0) * p;
  double* row1 = R + static_cast<std::ptrdiff_t>(j1) * p;
  givens::Rotation r0;
  givens::Rotation r1;
  givens::generate_pair(row0[j0], v0[j0], row1[j1], v1[j1], r0, r1);
  givens::apply_contiguous(p - j0 - 1, row0 + j0 + 1, v0 + j0 + 1, r0);
  givens::apply_contiguous(p - j1 - 1, row1 + j1 + 1, v1 + j1 + 1, r1);
}

// Largest p whose folds run as a wavefront (p rows of p values on the stack).
constexpr int kMaxWavefrontVariables = 32;

// U := 0 (all p columns); mean := weighted mean of the rows of X;
// U := the factor of the weighted scatter about that mean, one Givens fold
// per observation of v_i = sqrt(weight_i) (x_i - mean), in increasing i.
// Returns the weight total n_k. Nothing guards a zero total: the mean and
// factor become non-finite.
//
// Step j of row i needs row j of U as step j of row i-1 left it and the
// entries of v_i that step j-1 of row i left, nothing else: so at time t the
// steps (i, t - i) of up to p consecutive rows are independent and are
// carried out together (a wavefront), which lets their division and square
// root chains overlap. Every step is the same operation on the same values
// as in the row-by-row fold. w: p entries of scratch, used when p is too
// large for the wavefront.
inline double factor_weighted_scatter(const Matrix<const double>& X, const double* weights,
                                      double* mean, const Matrix<double>& U, double* w) {
  for (int j = 0; j < U.cols; ++j) fill(U.rows, 0.0, U.col(j));
  const double total = weighted_mean_by_columns(X, weights, mean);
  const int n = X.rows;
  const int p = X.cols;
  if (p < 1) return total;
  if (p > kMaxWavefrontVariables) {
    for (int i = 0; i < n; ++i) {
      weighted_centred_row_into(X, i, mean, weights[i], w);
      givens::fold_row(U, w, 1);
    }
    return total;
  }
  double rows[kMaxWavefrontVariables * kMaxWavefrontVariables];  // row i in slot i mod p
  double R[kMaxWavefrontVariables * kMaxWavefrontVariables];     // the factor by rows
  const std::ptrdiff_t slots = static_cast<std::ptrdiff_t>(p) * p;
  for (std::ptrdiff_t e = 0; e < slots; ++e) R[e] = 0.0;
  std::ptrdiff_t newest_slot = -p;  // offset of row t's slot
  for (int t = 0; t - p + 1 < n; ++t) {
    newest_slot = newest_slot + p == slots ? 0 : newest_slot + p;
    if (t < n) weighted_centred_row_into(X, t, mean, weights[t], rows + newest_slot);
    // Rows newest, newest-1, ..., oldest take their steps first, first+1, ...
    const int newest = t < n ? t : n - 1;
    const int oldest = t - p + 1 > 0 ? t - p + 1 : 0;
    std::ptrdiff_t offset = newest_slot - static_cast<std::ptrdiff_t>(t - newest) * p;
    if (offset < 0) offset += slots;
    int i = newest;
    // Two steps at a time, rows i and i-1 (for p < 4 pairing costs more
    // than the second lane gains).
    const int lowest_pair = p >= 4 ? oldest : newest + 1;
    for (; i - 1 >= lowest_pair; i -= 2) {
      double* v0 = rows + offset;
      offset = offset == 0 ? slots - p : offset - p;
      double* v1 = rows + offset;
      offset = offset == 0 ? slots - p : offset - p;
      fold_step_pair(R, p, v0, t - i, v1, t - i + 1);
    }
    for (; i >= oldest; --i) {
      fold_step(R, p, rows + offset, t - i);
      offset = offset == 0 ? slots - p : offset - p;
    }
  }
  for (int j = 0; j < p; ++j)
    for (int l = j; l < p; ++l) U(j, l) = R[static_cast<std::ptrdiff_t>(j) * p + l];
  return total;
}

// Singular values of the square factor U into s (decreasing), V^T over U;
// no left vectors. Returns LAPACK's INFO.
inline int decompose_factor(const Matrix<double>& U, double* s, double* work, int lwork) {
  double dummy = 0.0;
  return lapack::gesvd('N', 'O', U.rows, U.cols, U.data, U.ld, s, &dummy, 1, &dummy, 1, work,
                       lwork);
}

// Whether a routine has a uniform noise component (column G+1 of z).
enum class Noise { without, with };

// Whether a component loop goes on factoring after a failed decomposition
// (the M-step routines, whose means, factors and proportions are all
// written) or stops there (the EM routines, whose later components keep
// their older values).
enum class AfterFailure { factor_the_rest, stop };

// For k = 1..G: mean, weight total n_k and factor U_k (slice k of O) of
// component k, then, while no decomposition has failed, U_k's singular
// values into values(k) and V_k^T over the slice. factored(k, n_k) follows
// each factor and decomposed(k) each successful decomposition. Returns
// LAPACK's INFO of the failed decomposition, 0 when none failed.
template <AfterFailure after, class Values, class Factored, class Decomposed>
inline int factor_components(const Matrix<const double>& X, const Matrix<double>& Z,
                             const Matrix<double>& M, double* O, double* w, int lwork,
                             Values&& values, Factored&& factored, Decomposed&& decomposed) {
  const int p = X.cols;
  int info = 0;
  for (int k = 0; k < M.cols; ++k) {
    if (after == AfterFailure::stop && info != 0) break;
    const Matrix<double> U = slice(O, p, k);
    factored(k, factor_weighted_scatter(X, Z.col(k), M.col(k), U, w));
    if (info != 0) continue;  // factors only after a failure
    info = decompose_factor(U, values(k), w, lwork);
    if (info == 0) decomposed(k);
  }
  return info;
}

// What ended an E-step or M-step routine.
enum class Status {
  success,
  factor_failed,         // dpotrf INFO != 0 (E-steps)
  decomposition_failed,  // dgesvd INFO != 0
  ratio_bound,           // a conditioning ratio at or below its bound
  volume_bound,          // a volume at or below eps(1)
  zero_shape,            // a pooled eigenvalue or shape value of 0
};

struct Outcome {
  Status status;
  int info;  // LAPACK's INFO for the two failures, else 0
};

// The routines whose failures hood reports.
enum class Reporter { estep, eev_mstep, vev_mstep };

// hood after a failure, the one table of these codes (negated when LAPACK
// reports an illegal argument, INFO < 0):
//                        E-steps   eev M-steps   vev M-steps
//   factor_failed        2^-53     -             -
//   decomposition_failed TINY      TINY          TINY
//   ratio_bound          -BIG      -BIG          -BIG
//   volume_bound         BIG       BIG           -BIG
//   zero_shape           -         BIG           -BIG
// The EM routines report a failed decomposition in eps(1) as BIG, -BIG for
// INFO < 0 (decomposition_marker).
inline double failure_code(Reporter reporter, Outcome outcome) {
  const double big = big_value();
  const double sign = outcome.info < 0 ? -1.0 : 1.0;
  switch (outcome.status) {
    case Status::factor_failed: return sign * half_epsilon();
    case Status::decomposition_failed: return sign * tiny_value();
    case Status::ratio_bound: return -big;
    case Status::volume_bound:
    case Status::zero_shape: return reporter == Reporter::vev_mstep ? -big : big;
    case Status::success: break;
  }
  return 0.0;
}

inline double decomposition_marker(int info) { return info < 0 ? -big_value() : big_value(); }

// Sum of the weights in column k of z, divided by n: for the noise column
// the noise proportion the noise models estimate.
inline double column_mean(const Matrix<double>& Z, int k) {
  double sum = 0.0;
  for (int i = 0; i < Z.rows; ++i) sum += Z(i, k);
  return sum / Z.rows;
}

// The vev volume of one component from its eigenvalues and the current
// shape values: (sum_j omega_j / A_j) / n_k / p, divided in that order.
inline double vev_volume(int p, const double* omega_k, const double* shape, double nk) {
  double sum = 0.0;
  for (int j = 0; j < p; ++j) sum += omega_k[j] / shape[j];
  return sum / nk / p;
}

// shape(j) += omega_k(j) / t: component k's contribution to the next shape.
inline void add_to_shape(int p, const double* omega_k, double t, double* shape) {
  for (int j = 0; j < p; ++j) shape[j] += omega_k[j] / t;
}

// Volume update of every component from the shape `previous` into scale,
// and the unnormalised updated shape summed over the components whose volume
// exceeds eps1; returns the smallest volume (BIG when G = 0).
inline double update_volumes(int p, int g, const double* omega, const double* nk,
                             const double* previous, double eps1, double big, double* scale,
                             double* shape) {
  fill(p, 0.0, shape);
  double vmin = big;
  for (int k = 0; k < g; ++k) {
    const double* omega_k = omega + static_cast<std::ptrdiff_t>(k) * p;
    const double t = vev_volume(p, omega_k, previous, nk[k]);
    scale[k] = t;
    if (t < vmin) vmin = t;
    if (t > eps1) add_to_shape(p, omega_k, t, shape);  // a component at the bound drops out
  }
  return vmin;
}

// Largest relative change of one inner pass: |A0_j - A_j| / (A_j + 1) over
// the shape values, then |scale_k - prev_k| / (scale_k + 1) over the
// volumes, from 0.
inline double pass_change(int p, const double* shape0, const double* shape, int g,
                          const double* scale, const double* previous_scale) {
  double err = 0.0;
  for (int j = 0; j < p; ++j) {
    const double e = std::fabs(shape0[j] - shape[j]) / (shape[j] + 1.0);
    if (e > err) err = e;
  }
  for (int k = 0; k < g; ++k) {
    const double e = std::fabs(scale[k] - previous_scale[k]) / (scale[k] + 1.0);
    if (e > err) err = e;
  }
  return err;
}

}  // namespace zor::orientation

#endif
