// Stages shared by the eev and vev M-steps and EM routines: the closed-form
// eev estimate from pooled eigenvalues, the vev start from it, one vev inner
// pass, the pass loop, and the vev densities. Each stage returns how it
// ended as a Stop; what a stop reports is the calling routine's.
#ifndef ZOR_ORIENTATION_STAGES_H
#define ZOR_ORIENTATION_STAGES_H

#include <cmath>

#include "frame/blas.h"
#include "frame/machine.h"
#include "frame/shape.h"
#include "frame/views.h"
#include "orientation/decomposition.h"
#include "orientation/density.h"

namespace zor::orientation {

// How a stage of the volume and shape estimation ended.
enum class Stop {
  none,        // went through
  volume,      // a volume at or below eps(1)
  ratio,       // the shape's conditioning ratio at (or below) its bound
  zero_shape,  // a pooled eigenvalue or updated shape value of 0
};

// Which conditioning ratio of the shape values a stage takes.
enum class Ratio {
  plus_one,  // smin / (smax + 1)
  plain,     // smin / smax
};

inline double ratio_of(Ratio form, const ValueRange& range) {
  return form == Ratio::plain ? range.plain_ratio() : range.ratio();
}

// The eev component loop: shape := sum_k of the squared singular values of
// U_k by rank (s holds each component's values in turn), pro(k) := n_k / n
// with estimated proportions. Returns LAPACK's INFO of a failed
// decomposition (0 when none failed) and the Gaussian weight n_1 + ... + n_G
// of the components factored.
struct EevPool {
  int info;
  double gaussian_weight;
};
template <AfterFailure after>
inline EevPool pool_eev_components(const Matrix<const double>& X, const Matrix<double>& Z,
                                   const Matrix<double>& M, double* O, double* s, double* w,
                                   int lwork, bool equal, double* pro, double* shape) {
  const int p = X.cols;
  const int n = X.rows;
  fill(p, 0.0, shape);
  double gaussian_weight = 0.0;
  const int info = factor_components<after>(
      X, Z, M, O, w, lwork, [&](int) { return s; },
      [&](int k, double nk) {
        gaussian_weight += nk;
        if (!equal) pro[k] = nk / n;
      },
      [&](int) { add_squares(p, s, shape); });
  return {info, gaussian_weight};
}

// The eev estimate from the pooled eigenvalue sums h (in shape): lambda =
// (prod h)^(1/p) / divisor, shape := sqrt(h / (prod h)^(1/p)), and r =
// smin / (smax + 1) of the square-rooted shape. Stops on a zero sum, on
// eps1 >= lambda and on q >= r (equality stops in both tests).
struct EevEstimate {
  Stop stop;
  double lambda;  // valid unless zero_shape
  double r;       // valid for none and ratio
};
inline EevEstimate eev_estimate(int p, double* shape, double divisor, double eps1, double q) {
  if (value_range(p, shape).smin == 0.0) return {Stop::zero_shape, 0.0, 0.0};
  const double gm = geometric_mean(p, shape);
  const double lambda = gm / divisor;
  if (eps1 >= lambda) return {Stop::volume, lambda, 0.0};
  for (int j = 0; j < p; ++j) shape[j] = std::sqrt(shape[j] / gm);
  const double r = value_range(p, shape).ratio();
  if (q >= r) return {Stop::ratio, lambda, r};
  return {Stop::none, lambda, r};
}

// The vev start from the same sums: lambda0 = (prod h)^(1/p) / divisor,
// shape := h scaled by the reciprocal of that mean (the shape values A,
// product 1), and its ratio r0 in the given form. Stops as eev_estimate,
// against e2 unsquared.
struct VevStart {
  Stop stop;
  double lambda0;  // valid unless zero_shape
  double r0;       // valid for none and ratio
};
inline VevStart vev_start(int p, double* shape, double divisor, double eps1, double e2,
                          Ratio form) {
  if (value_range(p, shape).smin == 0.0) return {Stop::zero_shape, 0.0, 0.0};
  const double gm = geometric_mean(p, shape);
  const double lambda0 = gm / divisor;
  if (eps1 >= lambda0) return {Stop::volume, lambda0, 0.0};
  scale_by_reciprocal(p, gm, shape);
  const double r0 = ratio_of(form, value_range(p, shape));
  if (e2 >= r0) return {Stop::ratio, lambda0, r0};
  return {Stop::none, lambda0, r0};
}

// What an inner pass tests, as each routine defines it.
struct PassRules {
  bool volume_test;            // stop when eps1 >= the smallest volume
  Ratio ratio;                 // form of the pass ratio
  bool ratio_equality_stops;   // e2 >= r stops; otherwise only e2 > r
};

// The arrays an inner pass works on (the caller's): eigenvalues omega (p by
// G), weight totals nk, volumes, the shape A and the previous shape and
// volumes.
struct VevArrays {
  int p;
  int g;
  const double* omega;
  const double* nk;
  double* scale;
  double* shape;
  double* shape0;
  double* previous_scale;  // G entries of work
};

struct Pass {
  Stop stop;
  double vmin;   // smallest volume of the pass
  double ratio;  // valid for none and ratio
  double err;    // valid for none: largest relative change
};

// One inner pass: volumes from the previous shape, the updated shape over
// the components whose volume exceeds eps1, normalised to determinant 1 by
// the reciprocal of its geometric mean, and the tests of the rules.
inline Pass inner_pass(const VevArrays& a, double eps1, double e2, double big,
                       const PassRules& rules) {
  blas::copy(a.p, a.shape, 1, a.shape0, 1);
  blas::copy(a.g, a.scale, 1, a.previous_scale, 1);
  const double vmin =
      update_volumes(a.p, a.g, a.omega, a.nk, a.shape0, eps1, big, a.scale, a.shape);
  if (rules.volume_test && eps1 >= vmin) return {Stop::volume, vmin, 0.0, 0.0};
  if (value_range(a.p, a.shape).smin == 0.0) return {Stop::zero_shape, vmin, 0.0, 0.0};
  scale_by_reciprocal(a.p, geometric_mean(a.p, a.shape), a.shape);
  const double r = ratio_of(rules.ratio, value_range(a.p, a.shape));
  if (rules.ratio_equality_stops ? e2 >= r : e2 > r) return {Stop::ratio, vmin, r, 0.0};
  return {Stop::none, vmin, r, pass_change(a.p, a.shape0, a.shape, a.g, a.scale, a.previous_scale)};
}

struct Passes {
  Stop stop;
  int count;
  double err;  // change of the last completed pass, BIG before one
};

// Inner passes until the change falls strictly below tol, limit passes are
// made or a pass stops; seen(pass) is told of every pass (limit >= 1).
template <class Seen>
inline Passes run_passes(const VevArrays& a, double eps1, double e2, double big,
                         const PassRules& rules, double tol, int limit, Seen&& seen) {
  Passes result{Stop::none, 0, big};
  for (;;) {
    const Pass pass = inner_pass(a, eps1, e2, big, rules);
    ++result.count;
    seen(pass);
    if (pass.stop != Stop::none) {
      result.stop = pass.stop;
      return result;
    }
    result.err = pass.err;
    if (tol > result.err || result.count >= limit) return result;  // strict convergence test
  }
}

// Column k of Z := exp(-(d / scale_k + c_k) / 2) [* pro(k)] for every k, with
// c_k = (log scale_k + L2PI) p and d the scaled distance under the root
// shape values: the weighted vev terms (their logarithms in log space).
// scratch: p entries.
template <Space space = Space::plain>
inline void store_vev_terms(const Matrix<const double>& X, const Matrix<double>& M,
                            double* O, const double* root_shape, const double* scale,
                            const double* pro, bool equal, double* scratch,
                            const Matrix<double>& Z) {
  const int p = X.cols;
  for (int k = 0; k < M.cols; ++k) {
    const double c = (std::log(scale[k]) + L2PI) * p;
    const double log_pro = equal ? 0.0 : std::log(pro[k]);
    const double* weight = equal ? nullptr : space == Space::plain ? &pro[k] : &log_pro;
    store_terms<space>(X, M.col(k), slice(O, p, k).data, root_shape, scale[k], c, weight,
                       scratch, Z.col(k));
  }
}

}  // namespace zor::orientation

#endif
