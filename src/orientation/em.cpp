// EM for the equal-shape, varying-orientation models eev and vev, with and
// without a uniform noise component.
//
// Each iteration runs the model's M-step inline (Givens factor and one
// singular value decomposition per component, pooled eigenvalues, volume(s)
// and shape) and then an E-step that works on the decomposition itself:
// the squared Mahalanobis distance of x_i from component k is
//   sum_j ((V_k^T (x_i - mu_k))_j / sqrt(A_j))^2 / lambda_k,
// so no covariance matrix is formed and x is never used as scratch. The
// iteration control (counter, relative change, stops, write-back of tol and
// maxi) is the one every EM routine shares.
#include <cmath>

#include "frame/blas.h"
#include "frame/em.h"
#include "frame/factor.h"
#include "frame/machine.h"
#include "frame/shape.h"
#include "frame/views.h"
#include "orientation/decomposition.h"
#include "orientation/density.h"
#include "zor.h"

namespace {

using zor::Matrix;
namespace orient = zor::orientation;

enum class Noise { without, with };

// The noise term of an iteration: the mean of column G+1 as the previous
// E-step left it, times Vinv; Vinv alone with equal proportions.
double noise_term_of(const Matrix<double>& Z, int g, bool equal, double Vinv) {
  return equal ? Vinv : orient::column_mean(Z, g) * Vinv;
}

// The eev EM. The noise variant clamps the bounds, divides the volume by
// the Gaussian weight and reports the smallest volume and ratio of the call
// instead of the last ones.
template <Noise noise>
void eev_em(const double* x, double* z, int n, int p, int* G, double* eps, double* tol, int* maxi,
            double* mu, double* O, double* pro, double* shape, double* s, double* w, int lwork,
            double Vinv) {
  constexpr bool with_noise = noise == Noise::with;
  if (!zor::em_runs(*maxi)) return;
  // Without noise the bounds are used as given: a negative eps(2) makes q a
  // NaN, against which the ratio test never fails.
  const double eps1 = with_noise ? zor::clamped_at_zero(eps[0]) : eps[0];
  const double q = std::sqrt(with_noise ? zor::clamped_at_zero(eps[1]) : eps[1]);
  *tol = zor::clamped_at_zero(*tol);
  const double big = zor::big_value();
  zor::EmIteration em(*tol, *maxi, big);
  const bool equal = *G < 0;
  if (equal) *G = -*G;
  const int g = *G;
  const auto X = zor::matrix(x, n, p);
  const auto Z = zor::matrix(z, n, with_noise ? g + 1 : g);
  const auto M = zor::matrix(mu, p, g);

  // What eps returns; the entry eps(2) stands until a ratio is computed.
  double volume = big;
  double ratio = big;
  double ratio_squared = eps[1];
  auto record_volume = [&](double v) {
    if (!with_noise || v < volume) volume = v;  // last (eev) or smallest (noise)
  };
  auto record_ratio = [&](double r) {
    if (!with_noise || r < ratio) ratio = r;
    ratio_squared = ratio * ratio;
  };

  for (;;) {
    zor::fill(p, 0.0, shape);
    double gaussian_weight = 0.0;
    int failed = 0;
    for (int k = 0; k < g && failed == 0; ++k) {
      const Matrix<double> U = orient::slice(O, p, k);
      const double nk = orient::factor_weighted_scatter(X, Z.col(k), M.col(k), U, w);
      gaussian_weight += nk;
      if (!equal) pro[k] = nk / n;
      failed = orient::decompose_factor(U, s, w, lwork);
      if (failed == 0) zor::add_squares(p, s, shape);
    }
    if (failed != 0) {  // stops at once; later components keep older values
      eps[0] = failed < 0 ? -big : big;
      eps[1] = ratio_squared;
      break;
    }
    if (zor::value_range(p, shape).smin == 0.0) {
      eps[0] = 0.0;
      eps[1] = 0.0;
      break;
    }
    const double gm = zor::geometric_mean(p, shape);
    const double lambda = gm / (with_noise ? gaussian_weight : static_cast<double>(n));
    record_volume(lambda);
    if (eps1 >= lambda) {  // equality stops
      eps[0] = volume;
      eps[1] = ratio_squared;
      break;
    }
    for (int j = 0; j < p; ++j) shape[j] = std::sqrt(shape[j] / gm);
    const double r = zor::value_range(p, shape).ratio_plus_one();
    record_ratio(r);
    if (q >= r) {  // equality stops
      eps[0] = volume;
      eps[1] = ratio_squared;
      break;
    }

    // E-step: distances into z, then terms, row totals and normalisation.
    const double noise_term = with_noise ? noise_term_of(Z, g, equal, Vinv) : 0.0;
    const double c = p * (std::log(lambda) + zor::L2PI);
    for (int k = 0; k < g; ++k)
      orient::store_terms(X, M.col(k), orient::slice(O, p, k).data, shape, lambda, c,
                          equal ? nullptr : &pro[k], w, Z.col(k));
    // Row pass: noise term first, totals, normalisation; the log-likelihood
    // of the convergence test omits the -n log G of equal proportions.
    const double loglik =
        zor::log_likelihood_of_terms<zor::Rows::normalised>(Z, g, with_noise, noise_term, 0.0);
    if (em.converged_or_done(loglik)) {
      eps[0] = volume;
      eps[1] = ratio_squared;
      break;
    }
  }
  em.write_back(tol, maxi);
}

// The diagnostics a vev EM reports in eps: the volume and ratio of the
// last update, or with noise the smallest of the call.
struct Report {
  bool smallest;
  double volume;
  double ratio;
  void volume_seen(double v) {
    if (!smallest || v < volume) volume = v;
  }
  void ratio_seen(double r) {
    if (!smallest || r < ratio) ratio = r;
  }
};

// How a stage of the vev M-step ended.
enum class Stop { none, bound, zero_shape };

struct Passes {
  Stop stop;
  int count;
  double err;  // change of the last completed pass, BIG before one
};

// Inner passes of one M-step: volumes from the previous shape (w holds the
// previous volumes), the updated shape normalised to determinant 1, until the
// change falls strictly below tol2 or limit passes are made. Stops at a
// smallest volume at or below eps1, a zero shape sum, or a ratio
// min/(max+1) at or below e2 (equality stops in both tests).
Passes inner_passes(int p, int g, const double* omega, const double* nk, double eps1, double e2,
                    double tol2, int limit, double big, double* scale, double* shape,
                    double* shape0, double* w, Report& report) {
  Passes result{Stop::none, 0, big};
  for (;;) {
    zor::blas::copy(p, shape, 1, shape0, 1);
    zor::blas::copy(g, scale, 1, w, 1);
    const double vmin = orient::update_volumes(p, g, omega, nk, shape0, eps1, big, scale, shape);
    ++result.count;
    report.volume_seen(vmin);
    if (eps1 >= vmin) {
      result.stop = Stop::bound;
      return result;
    }
    if (zor::value_range(p, shape).smin == 0.0) {
      result.stop = Stop::zero_shape;
      return result;
    }
    zor::scale_by_reciprocal(p, zor::geometric_mean(p, shape), shape);
    const double r = zor::value_range(p, shape).ratio_plus_one();
    report.ratio_seen(r);
    if (e2 >= r) {
      result.stop = Stop::bound;
      return result;
    }
    result.err = orient::pass_change(p, shape0, shape, g, scale, w);
    if (tol2 > result.err || result.count >= limit) return result;
  }
}

// The vev EM. The first M-step starts from the eev estimate (volume lambda0
// for every component); later M-steps update the volumes from the previous
// iteration's shape; after either, inner passes refine volumes and shape on
// the eigenvalues alone. The noise variant divides lambda0 by the Gaussian
// weight and reports the smallest volume and ratio of the call and the
// largest final pass change, instead of the last ones.
template <Noise noise>
void vev_em(const double* x, double* z, int n, int p, int* G, double* eps, double* tol, int* maxi,
            double* mu, double* O, double* pro, double* scale, double* shape, double* shape0,
            double* omega, double* w, int lwork, double Vinv) {
  constexpr bool with_noise = noise == Noise::with;
  if (!zor::em_runs(maxi[0])) return;
  // Clamped for use, not written back.
  const double eps1 = zor::clamped_at_zero(eps[0]);
  const double e2 = zor::clamped_at_zero(eps[1]);  // compared unsquared
  const double tol1 = zor::clamped_at_zero(tol[0]);
  const double tol2 = zor::clamped_at_zero(tol[1]);
  const int pass_limit = maxi[1];
  const double big = zor::big_value();
  // Before any E-step, tol(1) keeps its entry value.
  zor::EmIteration em(tol1, maxi[0], big, tol[0]);
  const bool equal = *G < 0;
  if (equal) *G = -*G;
  const int g = *G;
  const auto X = zor::matrix(x, n, p);
  const auto Z = zor::matrix(z, n, with_noise ? g + 1 : g);
  const auto M = zor::matrix(mu, p, g);
  const auto Omega = zor::matrix(omega, p, g);

  Report report{with_noise, big, big};
  double pass_err = big;
  bool any_pass = false;
  int most_passes = 0;
  // Factor and decompose component k; pro(k) := n_k. Returns INFO.
  auto decompose_component = [&](int k) {
    const Matrix<double> U = orient::slice(O, p, k);
    pro[k] = orient::factor_weighted_scatter(X, Z.col(k), M.col(k), U, w);
    const int info = orient::decompose_factor(U, Omega.col(k), w, lwork);
    if (info == 0) zor::square_in_place(p, Omega.col(k));
    return info;
  };

  for (;;) {
    int failed = 0;
    bool zero_sum = false;
    bool stop = false;
    zor::fill(p, 0.0, shape);
    if (em.iteration() == 1) {
      double gaussian_weight = 0.0;
      for (int k = 0; k < g && failed == 0; ++k) {
        failed = decompose_component(k);
        gaussian_weight += pro[k];
        if (failed == 0)
          for (int j = 0; j < p; ++j) shape[j] += Omega(j, k);
      }
      if (failed == 0) {
        if (zor::value_range(p, shape).smin == 0.0) {
          zero_sum = true;
          report.volume = 0.0;  // nothing computed yet: eps = (0, 0)
        } else {
          const double gm = zor::geometric_mean(p, shape);
          const double lambda0 = gm / (with_noise ? gaussian_weight : static_cast<double>(n));
          report.volume_seen(lambda0);
          if (eps1 >= lambda0) {  // equality stops
            stop = true;
          } else {
            zor::scale_by_reciprocal(p, gm, shape);
            const double r0 = zor::value_range(p, shape).ratio_plus_one();
            report.ratio_seen(r0);
            if (e2 >= r0) {  // equality stops
              stop = true;
            } else {
              zor::fill(g, lambda0, scale);
            }
          }
        }
      }
    } else {
      // Volumes from the previous iteration's shape A (in shape0), one
      // component at a time as its eigenvalues become known.
      double vmin = big;
      for (int k = 0; k < g && failed == 0; ++k) {
        failed = decompose_component(k);
        if (failed != 0) break;
        const double* omega_k = Omega.col(k);
        const double t = orient::vev_volume(p, omega_k, shape0, pro[k]);
        scale[k] = t;
        if (t < vmin) vmin = t;
        if (t > eps1) orient::add_to_shape(p, omega_k, t, shape);
      }
      if (failed == 0) {
        report.volume_seen(vmin);
        if (eps1 >= vmin) {  // equality stops
          stop = true;
        } else if (zor::value_range(p, shape).smin == 0.0) {
          zero_sum = true;
        } else {
          // Later M-steps divide by the geometric mean; the first one (and
          // the M-step routines) scale by its reciprocal.
          zor::divide_by(p, zor::geometric_mean(p, shape), shape);
          const double r = zor::value_range(p, shape).ratio_plus_one();
          report.ratio_seen(r);
          if (e2 >= r) stop = true;  // equality stops
        }
      }
    }

    if (failed == 0 && !zero_sum && !stop && pass_limit >= 1) {
      const Passes passes = inner_passes(p, g, omega, pro, eps1, e2, tol2, pass_limit, big, scale,
                                         shape, shape0, w, report);
      stop = passes.stop == Stop::bound;
      zero_sum = passes.stop == Stop::zero_shape;
      if (passes.count > most_passes) most_passes = passes.count;
      // The last pass loop's final change, or with noise the largest.
      if (!with_noise || !any_pass || passes.err > pass_err) pass_err = passes.err;
      any_pass = true;
    }

    if (failed != 0 || zero_sum || stop) {
      eps[0] = failed != 0 ? (failed < 0 ? -big : big) : report.volume;
      eps[1] = zero_sum ? 0.0 : report.ratio;
      break;
    }

    zor::blas::copy(p, shape, 1, shape0, 1);  // A, seed of the next M-step
    zor::square_root_in_place(p, shape);
    if (!equal) zor::blas::scal(g, 1.0 / n, pro, 1);

    // E-step on the decomposition.
    const double noise_term = with_noise ? noise_term_of(Z, g, equal, Vinv) : 0.0;
    for (int k = 0; k < g; ++k) {
      const double c = (std::log(scale[k]) + zor::L2PI) * p;
      orient::store_terms(X, M.col(k), orient::slice(O, p, k).data, shape, scale[k], c,
                          equal ? nullptr : &pro[k], w, Z.col(k));
    }
    // Row pass: noise term first, totals, normalisation; the log-likelihood
    // of the convergence test omits the -n log G of equal proportions.
    const double loglik =
        zor::log_likelihood_of_terms<zor::Rows::normalised>(Z, g, with_noise, noise_term, 0.0);
    if (em.converged_or_done(loglik)) {
      eps[0] = report.volume;
      eps[1] = report.ratio;
      break;
    }
  }
  em.write_back(&tol[0], &maxi[0]);
  tol[1] = any_pass ? pass_err : big;
  maxi[1] = most_passes;
}

}  // namespace

// meeev_: EM for eev (one volume and shape, an orientation per component)
//   from starting conditional probabilities z.
//   z     (in/out) n by G; on return those of the last completed E-step (the
//                  caller's after a stop in the first iteration).
//   G     (in/out) |G| stored before the first iteration; G < 0: equal
//                  proportions, pro untouched, no -n log G in the measure.
//   eps   (in/out) in: volume bound and bound on the squared shape ratio,
//                  used as given (a negative eps(2) disables the ratio
//                  stop); out: lambda of the last M-step and r^2 of the last
//                  M-step that computed r (r = min/(max+1) of sqrt(A_j));
//                  the entry eps(2) when none did. A stop: (0, 0) for a zero
//                  pooled eigenvalue, eps(1) = +-BIG for a dgesvd failure.
//   tol   (in/out) max(tol, 0) written back first; out: the last relative
//                  change (still max(tol, 0) after a stop in the first
//                  M-step).
//   maxi  (in/out) iteration limit; out: iterations started. maxi < 1:
//                  nothing is read or written.
//   mu, O, pro, shape (out) means; slice k V_k^T; n_k / n; sqrt(A_j).
//   s, w  (work)   p; max(lwork, p). lwork: dgesvd workspace length.
//   Differs from meneev_: bounds not clamped; eps reports the last M-step.
void meeev_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
            double* tol, int* maxi, double* mu, double* O, double* pro, double* shape, double* s,
            double* w, const int* lwork) noexcept {
  eev_em<Noise::without>(x, z, *n, *p, G, eps, tol, maxi, mu, O, pro, shape, s, w, *lwork, 0.0);
}

// meneev_: meeev_ with a uniform noise component of density Vinv (column
//   G+1 of z; pro(G+1) is never written). The noise term of an iteration is
//   the mean of column G+1 as the previous E-step left it, times Vinv
//   (Vinv alone with equal proportions).
//   Differs from meeev_: negative or NaN bounds read as 0; lambda divides by
//   the Gaussian weight n_1 + ... + n_G; eps returns the smallest lambda and
//   the square of the smallest r of the call (the entry eps(2) while no r
//   was computed).
void meneev_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
             double* tol, int* maxi, double* mu, double* O, double* pro, double* shape, double* s,
             double* w, const int* lwork, const double* Vinv) noexcept {
  eev_em<Noise::with>(x, z, *n, *p, G, eps, tol, maxi, mu, O, pro, shape, s, w, *lwork, *Vinv);
}

// mevev_: EM for vev (a volume per component, one shape, an orientation per
//   component), each M-step refining volumes and shape by inner passes.
//   z, G as meeev_ (pro holds the weight totals n_k with equal proportions).
//   eps   (in/out) in: volume bound, ratio bound (unsquared); negatives and
//                  NaN read as 0, nothing written back; out: the smallest
//                  volume of the last update (M-step or pass) and the ratio
//                  min/(max+1) of A of the last update that computed one
//                  (BIG before any). (0, 0) for a zero shape sum in the
//                  first M-step, ratio 0 for one later; eps(1) = +-BIG for a
//                  dgesvd failure.
//   tol   (in/out) 2: EM tolerance, pass tolerance (clamped for use, not
//                  written back); out: last relative change (the entry
//                  tol(1) after a stop in the first M-step), the final
//                  change of the last pass loop (BIG when no pass ran).
//   maxi  (in/out) 2: iteration limit, passes per M-step; out: iterations
//                  started, most passes in one M-step.
//   mu, O, pro, scale, shape, shape0, omega (out) means; V_k^T; n_k / n;
//                  volumes; sqrt(A_j); A_j; eigenvalues of W_k by column.
//   w     (work)   max(lwork, 2p, G). lwork: dgesvd workspace length.
//   Differs from menvev_: lambda0 divides by n; eps and tol(2) report the
//   last values, not the extreme ones.
void mevev_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
            double* tol, int* maxi, double* mu, double* O, double* pro, double* scale,
            double* shape, double* shape0, double* omega, double* w, const int* lwork) noexcept {
  vev_em<Noise::without>(x, z, *n, *p, G, eps, tol, maxi, mu, O, pro, scale, shape, shape0, omega,
                         w, *lwork, 0.0);
}

// menvev_: mevev_ with a uniform noise component of density Vinv (column
//   G+1 of z; pro(G+1) is never written); noise term as meneev_.
//   Differs from mevev_: lambda0 divides by the Gaussian weight; eps returns
//   the smallest volume and smallest ratio computed in the call, tol(2) the
//   largest final pass change over the M-steps.
void menvev_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
             double* tol, int* maxi, double* mu, double* O, double* pro, double* scale,
             double* shape, double* shape0, double* omega, double* w, const int* lwork,
             const double* Vinv) noexcept {
  vev_em<Noise::with>(x, z, *n, *p, G, eps, tol, maxi, mu, O, pro, scale, shape, shape0, omega, w,
                      *lwork, *Vinv);
}
