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
//
// The routines, with what differs between them:
//
//   routine  bounds eps          volume divided by    eps reports          tol(2)
//   meeev_   as given            n                    last M-step
//   meneev_  negative, NaN -> 0  Gaussian weight      smallest of the call
//   mevev_   negative, NaN -> 0  n (lambda0)          last update          last pass loop
//   menvev_  negative, NaN -> 0  Gaussian weight      smallest of the call largest final change
#include <cmath>

#include "frame/blas.h"
#include "frame/em.h"
#include "frame/mixture.h"
#include "frame/machine.h"
#include "frame/shape.h"
#include "frame/threads.h"
#include "frame/variant.h"
#include "frame/views.h"
#include "orientation/decomposition.h"
#include "orientation/density.h"
#include "orientation/stages.h"
#include "zor.h"

namespace {

using zor::Matrix;
namespace orient = zor::orientation;
using orient::AfterFailure;
using zor::Noise;
using zor::Reported;
using orient::PassRules;
using orient::Ratio;
using orient::Stop;

// How the bounds in eps are read.
enum class Bounds { as_given, clamped };

struct Variant {
  Noise noise;
  Bounds bounds;
  Reported reported;
  zor::Space space = zor::Space::plain;  // the E-steps' terms as logarithms
};

constexpr Variant kMeeev{Noise::without, Bounds::as_given, Reported::last_step};
constexpr Variant kMeneev{Noise::with, Bounds::clamped, Reported::smallest_of_all};
constexpr Variant kMevev{Noise::without, Bounds::clamped, Reported::last_step};
constexpr Variant kMenvev{Noise::with, Bounds::clamped, Reported::smallest_of_all};
// The log-space routines: as their siblings, the E-steps in log space.
constexpr Variant kLmeeev{Noise::without, Bounds::as_given, Reported::last_step, zor::Space::log};
constexpr Variant kLmeneev{Noise::with, Bounds::clamped, Reported::smallest_of_all,
                           zor::Space::log};
constexpr Variant kLmevev{Noise::without, Bounds::clamped, Reported::last_step, zor::Space::log};
constexpr Variant kLmenvev{Noise::with, Bounds::clamped, Reported::smallest_of_all,
                           zor::Space::log};

// The vev inner passes of the EM routines: every bound tested, equality
// stops, ratio min/(max+1).
constexpr PassRules kEmPasses{true, Ratio::plus_one, true};

// The volume and ratio a routine reports in eps: the last ones seen, or the
// smallest.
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

// Row pass of an EM E-step: noise term first, totals, normalisation. The
// log-likelihood of the convergence test omits the -n log G of equal
// proportions. The noise term of an iteration is the mean of column G+1 as
// the previous E-step left it, times Vinv (Vinv with equal proportions).
// store(X rows, Z rows, scratch) first writes the terms of a range of rows
// (scratch: p entries); the rows may be shared among threads (in either space).
template <zor::Space space, Noise noise, class Store>
double normalise_rows(const zor::Mixture<noise>& mixture, const zor::Matrix<const double>& X,
                      double* w, const Store& store) {
  const double term = noise == Noise::with ? mixture.noise_term_of_column() : 0.0;
  return zor::threads::normalising_row_pass<space>(
      mixture, term, 0.0, X.cols, w, [&](int first, int last, double* scratch) {
        store(zor::threads::rows_of(X, first, last), zor::threads::rows_of(mixture.z, first, last),
              scratch);
      });
}

template <const Variant& variant>
void eev_em(const double* x, double* z, int n, int p, int* G, double* eps, double* tol, int* maxi,
            double* mu, double* O, double* pro, double* shape, double* s, double* w, int lwork,
            double Vinv) {
  constexpr bool with_noise = variant.noise == Noise::with;
  if (!zor::em_runs(*maxi)) return;
  // As given, a negative eps(2) makes q a NaN, against which the ratio test
  // never fails.
  constexpr bool clamped = variant.bounds == Bounds::clamped;
  const double eps1 = clamped ? zor::clamped_at_zero(eps[0]) : eps[0];
  const double q = std::sqrt(clamped ? zor::clamped_at_zero(eps[1]) : eps[1]);
  *tol = zor::clamped_at_zero(*tol);
  const double big = zor::big_value();
  zor::EmIteration em(*tol, *maxi, big);
  const zor::Proportions rule = zor::take_component_count(G);
  const bool equal = rule == zor::Proportions::equal;
  const int g = *G;
  const auto X = zor::matrix(x, n, p);
  const auto Z = zor::matrix(z, n, with_noise ? g + 1 : g);
  const auto M = zor::matrix(mu, p, g);
  const zor::Mixture<variant.noise> mixture{Z, g, rule, pro, Vinv};

  // What eps returns; the entry eps(2) stands until a ratio is computed.
  Report report{variant.reported == Reported::smallest_of_all, big, big};
  double ratio_squared = eps[1];
  auto ratio_seen = [&](double r) {
    report.ratio_seen(r);
    ratio_squared = report.ratio * report.ratio;
  };

  for (;;) {
    const orient::EevPool pool =
        orient::pool_eev_components<AfterFailure::stop>(X, Z, M, O, s, w, lwork, equal, pro, shape);
    const int info = pool.info;
    const double gaussian_weight = pool.gaussian_weight;
    if (info != 0) {  // later components keep older values
      eps[0] = orient::decomposition_marker(info);
      eps[1] = ratio_squared;
      break;
    }
    const double divisor = with_noise ? gaussian_weight : static_cast<double>(n);
    const orient::EevEstimate estimate = orient::eev_estimate(p, shape, divisor, eps1, q);
    if (estimate.stop == Stop::zero_shape) {
      eps[0] = 0.0;
      eps[1] = 0.0;
      break;
    }
    report.volume_seen(estimate.lambda);
    if (estimate.stop != Stop::volume) ratio_seen(estimate.r);
    if (estimate.stop != Stop::none) {  // equality stops in both tests
      eps[0] = report.volume;
      eps[1] = ratio_squared;
      break;
    }

    // E-step on the decomposition.
    const double lambda = estimate.lambda;
    const double c = p * (std::log(lambda) + zor::L2PI);
    const auto store = [&](const zor::Matrix<const double>& rows, const zor::Matrix<double>& Zr,
                           double* scratch) {
      for (int k = 0; k < g; ++k) {
        const double log_pro = equal ? 0.0 : std::log(pro[k]);
        const double* weight =
            equal ? nullptr : variant.space == zor::Space::plain ? &pro[k] : &log_pro;
        orient::store_terms<variant.space>(rows, M.col(k), orient::slice(O, p, k).data, shape,
                                           lambda, c, weight, scratch, Zr.col(k));
      }
    };
    if (em.converged_or_done(normalise_rows<variant.space>(mixture, X, w, store))) {
      eps[0] = report.volume;
      eps[1] = ratio_squared;
      break;
    }
  }
  em.write_back(tol, maxi);
}

// The state of a vev EM call across its M-steps.
struct VevCall {
  const Matrix<const double>& X;
  const Matrix<double>& Z;
  const Matrix<double>& M;
  const Matrix<double>& Omega;
  double* O;
  double* pro;
  double* w;
  int lwork;
  double eps1;
  double e2;
  double big;
  Report& report;
};

// Mean, n_k (into pro), factor and eigenvalues omega(., k) of every
// component, stopping at the first failed decomposition; added(k) follows
// each component decomposed. Returns LAPACK's INFO (0 when none failed).
template <class Added>
int decompose_all(const VevCall& c, Added&& added) {
  const int p = c.X.cols;
  return orient::factor_components<AfterFailure::stop>(
      c.X, c.Z, c.M, c.O, c.w, c.lwork, [&](int k) { return c.Omega.col(k); },
      [&](int k, double nk) { c.pro[k] = nk; },
      [&](int k) {
        zor::square_in_place(p, c.Omega.col(k));
        added(k);
      });
}

// First M-step: the eev start, lambda0 (per n, or per Gaussian weight with
// noise) for every volume.
template <const Variant& variant>
Stop first_mstep(const VevCall& c, double* scale, double* shape, int& info) {
  const int p = c.X.cols;
  const int g = c.M.cols;
  double gaussian_weight = 0.0;
  info = decompose_all(c, [&](int k) {
    gaussian_weight += c.pro[k];
    for (int j = 0; j < p; ++j) shape[j] += c.Omega(j, k);
  });
  if (info != 0) return Stop::none;
  const double divisor =
      variant.noise == Noise::with ? gaussian_weight : static_cast<double>(c.X.rows);
  const orient::VevStart start =
      orient::vev_start(p, shape, divisor, c.eps1, c.e2, Ratio::plus_one);
  if (start.stop == Stop::zero_shape) {
    c.report.volume = 0.0;  // nothing computed yet: eps = (0, 0)
    return start.stop;
  }
  c.report.volume_seen(start.lambda0);
  if (start.stop != Stop::volume) c.report.ratio_seen(start.r0);
  if (start.stop == Stop::none) zor::fill(g, start.lambda0, scale);
  return start.stop;
}

// Later M-steps: volumes from the previous iteration's shape A (in shape0)
// and the updated shape over the components whose volume exceeds eps1,
// divided by its geometric mean (the first M-step and the M-step routines
// scale by the reciprocal). Tests as a pass.
Stop later_mstep(const VevCall& c, double* scale, double* shape, const double* shape0,
                 int& info) {
  const int p = c.X.cols;
  double vmin = c.big;
  int decomposed = 0;
  info = decompose_all(c, [&](int) { ++decomposed; });
  for (int k = 0; k < decomposed; ++k) {  // written also before a failure
    const double* omega_k = c.Omega.col(k);
    const double t = orient::vev_volume(p, omega_k, shape0, c.pro[k]);
    scale[k] = t;
    if (t < vmin) vmin = t;
    if (t > c.eps1) orient::add_to_shape(p, omega_k, t, shape);
  }
  if (info != 0) return Stop::none;
  c.report.volume_seen(vmin);
  if (c.eps1 >= vmin) return Stop::volume;  // equality stops
  if (zor::value_range(p, shape).smin == 0.0) return Stop::zero_shape;
  zor::divide_by(p, zor::geometric_mean(p, shape), shape);
  const double r = zor::value_range(p, shape).ratio_plus_one();
  c.report.ratio_seen(r);
  if (c.e2 >= r) return Stop::ratio;  // equality stops
  return Stop::none;
}

// The vev EM. The first M-step starts from the eev estimate; later M-steps
// update the volumes from the previous iteration's shape; after either,
// inner passes refine volumes and shape on the eigenvalues alone.
template <const Variant& variant>
void vev_em(const double* x, double* z, int n, int p, int* G, double* eps, double* tol, int* maxi,
            double* mu, double* O, double* pro, double* scale, double* shape, double* shape0,
            double* omega, double* w, int lwork, double Vinv) {
  constexpr bool with_noise = variant.noise == Noise::with;
  constexpr bool extreme = variant.reported == Reported::smallest_of_all;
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
  const zor::Proportions rule = zor::take_component_count(G);
  const bool equal = rule == zor::Proportions::equal;
  const int g = *G;
  const auto X = zor::matrix(x, n, p);
  const auto Z = zor::matrix(z, n, with_noise ? g + 1 : g);
  const auto M = zor::matrix(mu, p, g);
  const auto Omega = zor::matrix(omega, p, g);
  const zor::Mixture<variant.noise> mixture{Z, g, rule, pro, Vinv};

  Report report{extreme, big, big};
  const VevCall call{X, Z, M, Omega, O, pro, w, lwork, eps1, e2, big, report};
  const orient::VevArrays arrays{p, g, omega, pro, scale, shape, shape0, w};
  double pass_err = big;
  bool any_pass = false;
  int most_passes = 0;

  for (;;) {
    int info = 0;
    zor::fill(p, 0.0, shape);
    Stop stop = em.iteration() == 1 ? first_mstep<variant>(call, scale, shape, info)
                                    : later_mstep(call, scale, shape, shape0, info);
    if (info == 0 && stop == Stop::none && pass_limit >= 1) {
      const orient::Passes passes = orient::run_passes(
          arrays, eps1, e2, big, kEmPasses, tol2, pass_limit, [&](const orient::Pass& pass) {
            report.volume_seen(pass.vmin);
            if (pass.stop == Stop::none || pass.stop == Stop::ratio) report.ratio_seen(pass.ratio);
          });
      stop = passes.stop;
      if (passes.count > most_passes) most_passes = passes.count;
      // The last pass loop's final change, or the largest.
      if (!extreme || !any_pass || passes.err > pass_err) pass_err = passes.err;
      any_pass = true;
    }
    if (info != 0 || stop != Stop::none) {
      eps[0] = info != 0 ? orient::decomposition_marker(info) : report.volume;
      eps[1] = stop == Stop::zero_shape ? 0.0 : report.ratio;
      break;
    }

    zor::blas::copy(p, shape, 1, shape0, 1);  // A, seed of the next M-step
    zor::square_root_in_place(p, shape);
    if (!equal) zor::blas::scal(g, 1.0 / n, pro, 1);

    // E-step on the decomposition.
    const auto store = [&](const zor::Matrix<const double>& rows, const zor::Matrix<double>& Zr,
                           double* scratch) {
      orient::store_vev_terms<variant.space>(rows, M, O, shape, scale, pro, equal, scratch, Zr);
    };
    if (em.converged_or_done(normalise_rows<variant.space>(mixture, X, w, store))) {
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
  eev_em<kMeeev>(x, z, *n, *p, G, eps, tol, maxi, mu, O, pro, shape, s, w, *lwork, 0.0);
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
  eev_em<kMeneev>(x, z, *n, *p, G, eps, tol, maxi, mu, O, pro, shape, s, w, *lwork, *Vinv);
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
  vev_em<kMevev>(x, z, *n, *p, G, eps, tol, maxi, mu, O, pro, scale, shape, shape0, omega,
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
  vev_em<kMenvev>(x, z, *n, *p, G, eps, tol, maxi, mu, O, pro, scale, shape, shape0, omega, w,
                      *lwork, *Vinv);
}

// lmeeev_: meeev_ with the E-steps in log space: each row's log-terms are
//   shifted by their largest before the exponentials (no finite row
//   underflows or overflows). Arguments, modes, stops and what is written
//   back as meeev_.
//   Differs from meeev_: the E-steps' arithmetic (z and the log-likelihood
//   agree to rounding where meeev_'s do not underflow).
void lmeeev_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
             double* tol, int* maxi, double* mu, double* O, double* pro, double* shape, double* s,
             double* w, const int* lwork) noexcept {
  eev_em<kLmeeev>(x, z, *n, *p, G, eps, tol, maxi, mu, O, pro, shape, s, w, *lwork, 0.0);
}

// lmeneev_: meneev_ with the E-steps in log space (the noise term's
//   logarithm takes part in each row's largest).
//   Differs from meneev_: the E-steps' arithmetic, as lmeeev_.
void lmeneev_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
              double* tol, int* maxi, double* mu, double* O, double* pro, double* shape,
              double* s, double* w, const int* lwork, const double* Vinv) noexcept {
  eev_em<kLmeneev>(x, z, *n, *p, G, eps, tol, maxi, mu, O, pro, shape, s, w, *lwork, *Vinv);
}

// lmevev_: mevev_ with the E-steps in log space.
//   Differs from mevev_: the E-steps' arithmetic, as lmeeev_.
void lmevev_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
             double* tol, int* maxi, double* mu, double* O, double* pro, double* scale,
             double* shape, double* shape0, double* omega, double* w, const int* lwork) noexcept {
  vev_em<kLmevev>(x, z, *n, *p, G, eps, tol, maxi, mu, O, pro, scale, shape, shape0, omega, w,
                  *lwork, 0.0);
}

// lmenvev_: menvev_ with the E-steps in log space.
//   Differs from menvev_: the E-steps' arithmetic, as lmeeev_.
void lmenvev_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
              double* tol, int* maxi, double* mu, double* O, double* pro, double* scale,
              double* shape, double* shape0, double* omega, double* w, const int* lwork,
              const double* Vinv) noexcept {
  vev_em<kLmenvev>(x, z, *n, *p, G, eps, tol, maxi, mu, O, pro, scale, shape, shape0, omega, w,
                   *lwork, *Vinv);
}
