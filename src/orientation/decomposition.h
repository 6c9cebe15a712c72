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
#include "frame/fold.h"
#include "frame/machine.h"
#include "frame/shape.h"
#include "frame/threads.h"
#include "frame/variant.h"
#include "frame/views.h"

namespace zor::orientation {

// Slice k of a p-by-p-by-G array.
inline Matrix<double> slice(double* O, int p, int k) {
  return matrix(O + static_cast<std::ptrdiff_t>(k) * p * p, p, p);
}

// U := 0 (all p columns); mean := weighted mean of the rows of X;
// U := the factor of the weighted scatter about that mean, one Givens fold
// per observation of v_i = sqrt(weight_i) (x_i - mean), in increasing i
// (the fused fold of the ellipsoidal models: a wavefront of consecutive
// rows, each step the reference drotg/drot on the same values). Returns the
// weight total n_k. Nothing guards a zero total: the mean and factor become
// non-finite. w: p entries of scratch.
inline double factor_weighted_scatter(const Matrix<const double>& X, const double* weights,
                                      double* mean, const Matrix<double>& U, double* w) {
  for (int j = 0; j < U.cols; ++j) fill(U.rows, 0.0, U.col(j));
  return fold_weighted_scatter(X, weights, mean, U, w);
}

// Singular values of the square factor U into s (decreasing), V^T over U;
// no left vectors. Returns LAPACK's INFO.
inline int decompose_factor(const Matrix<double>& U, double* s, double* work, int lwork) {
  double dummy = 0.0;
  return lapack::gesvd('N', 'O', U.rows, U.cols, U.data, U.ld, s, &dummy, 1, &dummy, 1, work,
                       lwork);
}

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
//
// With threads (frame/threads.h) every component is folded and decomposed
// on a created thread, into that thread's stack, and the caller's thread
// then replays the loop above in increasing k from what they left: the same
// factors, values and calls, and nothing written for a component the loop
// does not reach.
template <AfterFailure after, class Values, class Factored, class Decomposed>
inline bool factor_components_threaded(const Matrix<const double>& X, const Matrix<double>& Z,
                                       const Matrix<double>& M, double* O, int lwork, int count,
                                       Values& values, Factored& factored, Decomposed& decomposed,
                                       int& info) {
  const int p = X.cols;
  const int g = M.cols;
  const std::ptrdiff_t pp = static_cast<std::ptrdiff_t>(p) * p;
  // A component's slot: its factor, the factor after the decomposition, its
  // mean and values, n_k and INFO.
  const std::ptrdiff_t slot = 2 * pp + 2 * p + 2;
  // Room for every component on each thread: the system may grant fewer
  // threads than asked, and the groups are then larger.
  const std::size_t work = static_cast<std::size_t>(p) + (lwork > 0 ? lwork : 1);
  double* base[threads::kMaxThreads] = {};
  bool threaded = false;
  info = 0;
  const auto replay = [&](int k, const double* at) {
    if (after == AfterFailure::stop && info != 0) return false;
    const Matrix<double> U = slice(O, p, k);
    const double* factor = at + (info != 0 ? 0 : pp);
    for (std::ptrdiff_t e = 0; e < pp; ++e) U.data[e] = factor[e];
    const double* mean = at + 2 * pp;
    for (int j = 0; j < p; ++j) M(j, k) = mean[j];
    factored(k, at[2 * pp + 2 * p]);
    if (info != 0) return true;
    info = static_cast<int>(at[2 * pp + 2 * p + 1]);
    const double* own_values = at + 2 * pp + p;
    double* out = values(k);
    for (int j = 0; j < p; ++j) out[j] = own_values[j];
    if (info == 0) decomposed(k);
    return true;
  };
  threads::run(
      count, static_cast<std::size_t>(g * slot) + work,
      [&](int t, int team, double* scratch) {
        if (t == 0) return;
        const int first = threads::part_begin(g, t - 1, team - 1);
        const int last = threads::part_begin(g, t, team - 1);
        base[t] = scratch;
        double* w = scratch + (last - first) * slot;
        for (int k = first; k < last; ++k) {
          double* at = scratch + (k - first) * slot;
          const Matrix<double> U = matrix(at, p, p);
          const double nk = factor_weighted_scatter(X, Z.col(k), at + 2 * pp, U, w);
          for (std::ptrdiff_t e = 0; e < pp; ++e) at[pp + e] = at[e];
          // values(k) as it was: a decomposition that fails may not write it
          const double* entry = values(k);
          for (int j = 0; j < p; ++j) at[2 * pp + p + j] = entry[j];
          at[2 * pp + 2 * p] = nk;
          at[2 * pp + 2 * p + 1] =
              decompose_factor(matrix(at + pp, p, p), at + 2 * pp + p, w + p, lwork);
        }
      },
      [&](int team) {
        threaded = team > 1;  // else nothing was done: the plain loop follows
        if (!threaded) return;
        for (int k = 0; k < g; ++k) {
          const int t = 1 + [&] {  // the thread whose group holds k
            int owner = 0;
            while (threads::part_begin(g, owner + 1, team - 1) <= k) ++owner;
            return owner;
          }();
          const double* at = base[t] + (k - threads::part_begin(g, t - 1, team - 1)) * slot;
          if (!replay(k, at)) break;
        }
      });
  return threaded;
}

template <AfterFailure after, class Values, class Factored, class Decomposed>
inline int factor_components(const Matrix<const double>& X, const Matrix<double>& Z,
                             const Matrix<double>& M, double* O, double* w, int lwork,
                             Values&& values, Factored&& factored, Decomposed&& decomposed) {
  const int p = X.cols;
  // One created thread per component at most, beside the caller's.
  const int asked = threads::for_components(M.cols, X.rows);
  int info = 0;
  if (asked > 1 && factor_components_threaded<after>(X, Z, M, O, lwork, asked + 1, values,
                                                     factored, decomposed, info))
    return info;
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

// What ended a kernel.
enum class Status {
  fitted,                // E-step, M-step: the log-likelihood; EM: converged or at maxi
  not_started,           // EM with maxi < 1: nothing is written
  factor_failed,         // dpotrf INFO != 0 (E-steps)
  decomposition_failed,  // dgesvd INFO != 0
  ratio_bound,           // a conditioning ratio at or below its bound
  volume_bound,          // a volume at or below eps(1)
  zero_shape,            // a pooled eigenvalue or shape value of 0
  vev_volume_bound,      // volume_bound, in a vev M-step routine
  vev_zero_shape,        // zero_shape, in a vev M-step routine
};

// What hood receives: the log-likelihood of a fit, or after a failure one
// of the codes of this table, the only one (negated when LAPACK
// reports an illegal argument, INFO < 0):
//                        E-steps   eev M-steps   vev M-steps
//   factor_failed        2^-53     -             -
//   decomposition_failed TINY      TINY          TINY
//   ratio_bound          -BIG      -BIG          -BIG
//   volume_bound         BIG       BIG           -BIG (vev_volume_bound)
//   zero_shape           -         BIG           -BIG (vev_zero_shape)
inline double hood_of(const Outcome<Status>& outcome) {
  const double big = big_value();
  const double sign = outcome.info < 0 ? -1.0 : 1.0;
  switch (outcome.status) {
    case Status::factor_failed: return sign * half_epsilon();
    case Status::decomposition_failed: return sign * tiny_value();
    case Status::ratio_bound:
    case Status::vev_volume_bound:
    case Status::vev_zero_shape: return -big;
    case Status::volume_bound:
    case Status::zero_shape: return big;
    case Status::fitted:
    case Status::not_started: break;
  }
  return outcome.value;
}

// The volume and ratio an EM kernel reports for eps.
struct EmReport {
  double e1;
  double e2;
};

// What eps receives from an EM routine: the reported pair, but BIG in eps(1)
// after a failed decomposition (-BIG for INFO < 0); nothing when no
// iteration ran.
inline void store_em_eps(const Outcome<Status>& outcome, const EmReport& report, double* eps) {
  if (outcome.status == Status::not_started) return;
  const double big = big_value();
  if (outcome.status == Status::decomposition_failed)
    eps[0] = outcome.info < 0 ? -big : big;
  else
    eps[0] = report.e1;
  eps[1] = report.e2;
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
