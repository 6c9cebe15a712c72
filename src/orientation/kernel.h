// The orientation family's arithmetic: E-step, M-steps and EM of eev (one
// volume and shape, an orientation per component) and vev (a volume per
// component, one shape), with and without a uniform noise component. Each
// kernel is templated on the routine's variant, whose table is at the top of
// estep.cpp, mstep.cpp and em.cpp; those files hold the exported routines
// only. Kernels return Outcome<Status>, and hood_of (decomposition.h) turns a
// status into the value hood receives.
//
// For component k the covariance is kept decomposed, Sigma_k = lambda_k D_k
// A D_k^T: the squared Mahalanobis distance of x_i is
//   sum_j ((D_k^T (x_i - mu_k))_j / sqrt(A_j))^2 / lambda_k,
// a rotation and p divisions instead of a triangular solve. M-steps keep
// each weighted scatter as a Givens factor (frame/fold.h) and decompose it
// once; eev pools the eigenvalues by rank in closed form, vev iterates the
// volume and shape updates on the eigenvalues alone (stages.h).
#ifndef ZOR_ORIENTATION_KERNEL_H
#define ZOR_ORIENTATION_KERNEL_H

#include <cmath>

#include "frame/blas.h"
#include "frame/covariance.h"
#include "frame/givens.h"
#include "frame/iteration.h"
#include "frame/machine.h"
#include "frame/mixture.h"
#include "frame/shape.h"
#include "frame/threads.h"
#include "frame/variant.h"
#include "frame/views.h"
#include "orientation/decomposition.h"
#include "orientation/density.h"
#include "orientation/stages.h"

namespace zor::orientation {

// ---------------------------------------------------------------- E-step

// The running minima the routines report back through eps.
struct Minima {
  double volume;  // smallest lambda_k so far
  double ratio;   // smallest s_min / (s_max + 1) so far
};

// Strict lower triangle of the p-by-p slice := 0, one dcopy of a zero with
// increment 0 per column, so the slice holds exactly the Cholesky factor.
inline void clear_strict_lower(const Matrix<double>& S) {
  const double zero = 0.0;
  for (int j = 0; j + 1 < S.cols; ++j) zor::blas::copy(S.rows - j - 1, &zero, 0, S.at(j + 1, j), 1);
}

// The component loop of both E-steps. Each covariance is factored,
// decomposed and tested; components whose volume exceeds eps1 get their
// column of z; every completed component leaves its scaled singular values
// in its column of mu and its V^T, with lambda_k in element (1,1), in its
// slice of Sigma. A factorisation failure or the conditioning test ends the
// loop at once; the volume test comes after all components. In log space the
// columns receive log-terms.
template <zor::Space space>
Outcome<Status> decompose_components(const Matrix<const double>& X, const Matrix<double>& M,
                                     double* Sigma, const double* pro, bool equal, double eps1,
                                     double q, double* s, double* w, int lwork,
                                     const Matrix<double>& Z, Minima& minima) {
  const int p = X.cols;
  const int g = M.cols;
  for (int k = 0; k < g; ++k) {
    const Matrix<double> S = slice(Sigma, p, k);
    const int chol = zor::lapack::potrf('U', p, S.data, p);
    if (chol != 0) return {Status::factor_failed, 0.0, chol};
    clear_strict_lower(S);
    const int svd = decompose_factor(S, s, w, lwork);
    if (svd != 0) return {Status::decomposition_failed, 0.0, svd};
    const double r = zor::value_range(p, s).ratio();
    if (r < minima.ratio) minima.ratio = r;
    if (minima.ratio <= q) return {Status::ratio_bound, 0.0};  // equality fails
    double largest = 0.0;
    double logdet = 0.0;
    for (int j = 0; j < p; ++j) {
      if (s[j] > largest) largest = s[j];
      logdet += std::log(s[j] * s[j]);
    }
    const double lambda = std::exp(logdet / p);
    if (!(lambda >= minima.volume)) minima.volume = lambda;  // a NaN volume is kept
    if (lambda > eps1) {
      const double c = p * zor::L2PI + logdet;
      const double root = std::sqrt(lambda);
      zor::blas::scal(p, 1.0 / root, s, 1);  // s_j^2 now the shape values
      const double log_pro = equal ? 0.0 : std::log(pro[k]);
      const double* weight = equal ? nullptr : space == zor::Space::plain ? &pro[k] : &log_pro;
      store_terms<space>(X, M.col(k), S.data, s, lambda, c, weight, w, Z.col(k));
      zor::blas::scal(p, root, s, 1);
    }  // otherwise column k keeps its values; the volume test fails later
    S.data[0] = lambda;
    zor::blas::scal(p, 1.0 / largest, s, 1);
    zor::blas::copy(p, s, 1, M.col(k), 1);
  }
  if (eps1 >= minima.volume) return {Status::volume_bound, 0.0};  // equality fails; a NaN passes
  return {Status::fitted, 0.0};
}

struct EstepVariant {
  Noise noise;
  Space space = Space::plain;  // the terms as logarithms, the log-space pass
};

// Both E-steps: the component loop, then on success the row pass (noise
// term first with noise); eps from the outcome.
template <const EstepVariant& v>
Outcome<Status> estep(const double* x, double* mu, double* Sigma, const double* pro, int n, int p,
                      int* G, double* eps, double* s, double* w, int lwork, double* z,
                      double Vinv) {
  constexpr Noise noise = v.noise;
  constexpr Space space = v.space;
  constexpr bool with_noise = noise == Noise::with;
  const double eps1 = zor::clamped_at_zero(eps[0]);
  const double q = std::sqrt(zor::clamped_at_zero(eps[1]));
  const double big = zor::big_value();
  Minima minima{big, big};
  const zor::Proportions rule = zor::take_component_count(G);
  const bool equal = rule == zor::Proportions::equal;
  const int g = *G;
  const auto X = zor::matrix(x, n, p);
  const auto M = zor::matrix(mu, p, g);
  const auto Z = zor::matrix(z, n, with_noise ? g + 1 : g);
  const Outcome<Status> outcome =
      decompose_components<space>(X, M, Sigma, pro, equal, eps1, q, s, w, lwork, Z, minima);
  if (outcome.status == Status::factor_failed || outcome.status == Status::decomposition_failed) {
    eps[0] = big;
    eps[1] = big;
  } else {
    eps[0] = minima.volume;
    eps[1] = minima.ratio * minima.ratio;
  }
  if (outcome.status != Status::fitted) return outcome;
  const zor::Mixture<noise> mixture{Z, g, rule, pro, Vinv};
  return {Status::fitted,
          zor::normalising_pass<space>(mixture, with_noise ? mixture.noise_term() : 0.0,
                                       mixture.log_likelihood_start())};
}


// ---------------------------------------------------------------- M-steps

// What divides the pooled geometric mean to give the eev volume.
enum class VolumePer { observation, gaussian_weight };

struct EevVariant {
  Noise noise;
  VolumePer volume;
};

struct VevRules {
  Ratio initial;   // r0 of the eev start
  PassRules pass;  // a zero shape sum in a pass reports vmin exactly when volumes are tested
  Reported ratio;
};

struct VevVariant {
  Noise noise;
  VevRules estimated;  // estimated proportions
  VevRules equal;      // equal proportions
};

// Rotates the rows of the square matrix B (in place) to upper triangular
// form R by Givens rotations: orthogonal row operations keep B^T B = R^T R.
// Entries below the diagonal are left holding drotg's reconstruction values.
inline void triangularise_rows(const Matrix<double>& B) {
  const int p = B.cols;
  for (int j = 0; j + 1 < p; ++j) {
    for (int i = j + 1; i < p; ++i) {
      const zor::givens::Rotation rotation = zor::givens::generate(B(j, j), B(i, j));
      zor::givens::apply(p - j - 1, B.at(j, j + 1), B.ld, B.at(i, j + 1), B.ld, rotation);
    }
  }
}

// Slice k := B_k^T B_k in full for every k, where slice k holds
// B_k = diag(sqrt(lambda_k A_j)) V_k^T. The product is formed by dsyrk in
// the leading p-by-p block of x (leading dimension n), mirrored into its
// lower triangle and copied into the slice. With n < p that block does not
// exist: the slice is then triangularised in place and the product formed
// from the triangle, and x is left as it was.
inline void form_covariances(double* x, int n, int p, int g, double* O) {
  for (int k = 0; k < g; ++k) {
    const Matrix<double> B = slice(O, p, k);
    if (n >= p) {
      const auto block = zor::matrix(x, p, p, n);
      zor::blas::syrk('U', 'T', p, p, 1.0, B.data, p, 0.0, x, n);
      for (int j = 0; j < p; ++j)
        for (int i = 0; i < j; ++i) block(j, i) = block(i, j);
      zor::copy_block(block, B);
    } else {
      triangularise_rows(B);
      zor::form_covariance_from_factor(B, B);
    }
  }
}

// The noise term of an M-step with noise: with estimated proportions
// pro(G+1) := the mean of column G+1 first, and the term pro(G+1) Vinv;
// Vinv with equal ones.
inline double noise_term(const zor::Mixture<Noise::with>& mixture, double* pro) {
  if (!mixture.equal()) pro[mixture.g] = mixture.noise_proportion_of_column();
  return mixture.noise_term();
}
inline double noise_term(const zor::Mixture<Noise::without>&, double*) { return 0.0; }

// The eev M-step; hood is written by the caller from the outcome, eps here
// (eps only on success and the degeneracy stops, as `lambda` and `r`).
template <const EevVariant& variant>
Outcome<Status> eev_mstep(double* x, double* z, int n, int p, int* G, double* eps, double* shape,
                          double* s, double* w, int lwork, double* mu, double* O, double* pro,
                          double Vinv) {
  constexpr bool with_noise = variant.noise == Noise::with;
  const double eps1 = zor::clamped_at_zero(eps[0]);
  const double q = std::sqrt(zor::clamped_at_zero(eps[1]));
  const double big = zor::big_value();
  const zor::Proportions rule = zor::take_component_count(G);
  const bool equal = rule == zor::Proportions::equal;
  const int g = *G;
  const Matrix<const double> X = zor::matrix(static_cast<const double*>(x), n, p);
  const auto Z = zor::matrix(z, n, with_noise ? g + 1 : g);
  const auto M = zor::matrix(mu, p, g);

  const EevPool pool = pool_eev_components<AfterFailure::factor_the_rest>(
      X, Z, M, O, s, w, lwork, equal, pro, shape);
  const int info = pool.info;
  const double gaussian_weight = pool.gaussian_weight;
  const zor::Mixture<variant.noise> mixture{Z, g, rule, pro, Vinv};
  const double noise = noise_term(mixture, pro);
  if (info != 0) return {Status::decomposition_failed, 0.0, info};  // eps unchanged

  const double divisor =
      variant.volume == VolumePer::gaussian_weight ? gaussian_weight : static_cast<double>(n);
  const EevEstimate estimate = eev_estimate(p, shape, divisor, eps1, q);
  switch (estimate.stop) {
    case Stop::zero_shape:  // every component singular in one direction
      eps[0] = 0.0;
      eps[1] = 0.0;
      return {Status::zero_shape, 0.0};
    case Stop::volume:
      eps[0] = estimate.lambda;
      eps[1] = big;
      return {Status::volume_bound, 0.0};
    case Stop::ratio:
      eps[0] = estimate.lambda;
      eps[1] = estimate.r * estimate.r;
      return {Status::ratio_bound, 0.0};
    case Stop::none: break;
  }
  const double lambda = estimate.lambda;

  // z(i,k) := lambda times the squared Mahalanobis distance.
  for (int k = 0; k < g; ++k)
    store_distances(X, M.col(k), slice(O, p, k).data, shape, w, Z.col(k));
  for (int k = 0; k < g; ++k)
    zor::scale_orientation_rows(p, slice(O, p, k).data, shape, lambda);
  form_covariances(x, n, p, g, O);

  // The rows are summed from the scaled distances, which z keeps.
  const double c = p * (std::log(lambda) + zor::L2PI);
  const double loglik =
      zor::sum_rows(mixture, noise, mixture.log_likelihood_start(), [&](int k, double d) {
        const double term = std::exp(-(d / lambda + c) * 0.5);
        return equal ? term : pro[k] * term;
      });
  eps[0] = lambda;
  eps[1] = estimate.r * estimate.r;
  return {Status::fitted, loglik};
}

// What a vev M-step reports besides hood.
struct VevReport {
  double e1;
  double e2;
  double err;
  int passes;
};

// How the eev start of a vev M-step ends, and what eps then reports: (0, 0)
// for a zero pooled eigenvalue, (lambda0, 0) for a volume at or below the
// bound, (lambda0, r0) for a ratio at or below it.
inline Outcome<Status> vev_start_outcome(const VevStart& start, VevReport& report) {
  switch (start.stop) {
    case Stop::zero_shape:
      report.e1 = 0.0;
      report.e2 = 0.0;
      return {Status::vev_zero_shape, 0.0};
    case Stop::volume:
      report.e1 = start.lambda0;
      report.e2 = 0.0;
      return {Status::vev_volume_bound, 0.0};
    case Stop::ratio:
      report.e1 = start.lambda0;
      report.e2 = start.r0;
      return {Status::ratio_bound, 0.0};
    case Stop::none: break;
  }
  return {Status::fitted, 0.0};
}

// How the passes of a vev M-step end, and what eps then reports: the last
// smallest volume vmin with r0 for a volume stop (not the ratio of an
// earlier pass), with 0 for a zero shape sum (0 itself when the passes test
// no volume), with the failing ratio for a ratio stop.
inline Outcome<Status> vev_passes_outcome(Stop stop, double vmin, double r0, double failing_ratio,
                                          const PassRules& rules, VevReport& report) {
  switch (stop) {
    case Stop::volume:
      report.e1 = vmin;
      report.e2 = r0;
      return {Status::vev_volume_bound, 0.0};
    case Stop::zero_shape:
      report.e1 = rules.volume_test ? vmin : 0.0;
      report.e2 = 0.0;
      return {Status::vev_zero_shape, 0.0};
    case Stop::ratio:
      report.e1 = vmin;
      report.e2 = failing_ratio;
      return {Status::ratio_bound, 0.0};
    case Stop::none: break;
  }
  return {Status::fitted, 0.0};
}

// The vev M-step; the caller writes eps, tol, maxi and hood.
template <const VevVariant& variant>
Outcome<Status> vev_mstep(double* x, double* z, int n, int p, int* G, const double* eps,
                          double tolerance, int limit, double* scale, double* shape, double* shape0,
                          double* omega, double* w, int lwork, double* mu, double* O, double* pro,
                          double Vinv, VevReport& report) {
  constexpr bool with_noise = variant.noise == Noise::with;
  const double eps1 = zor::clamped_at_zero(eps[0]);
  const double e2 = zor::clamped_at_zero(eps[1]);  // compared unsquared
  const double big = zor::big_value();
  const zor::Proportions rule = zor::take_component_count(G);
  const bool equal = rule == zor::Proportions::equal;
  const int g = *G;
  const VevRules& rules = equal ? variant.equal : variant.estimated;
  const Matrix<const double> X = zor::matrix(static_cast<const double*>(x), n, p);
  const auto Z = zor::matrix(z, n, with_noise ? g + 1 : g);
  const auto M = zor::matrix(mu, p, g);
  const auto Omega = zor::matrix(omega, p, g);
  report = {big, big, big, 0};

  zor::fill(p, 0.0, shape);
  const int info = factor_components<AfterFailure::factor_the_rest>(
      X, Z, M, O, w, lwork, [&](int k) { return Omega.col(k); },
      [&](int k, double nk) { pro[k] = nk; },  // raw weight n_k
      [&](int k) {
        zor::square_in_place(p, Omega.col(k));
        for (int j = 0; j < p; ++j) shape[j] += Omega(j, k);
      });
  const zor::Mixture<variant.noise> mixture{Z, g, rule, pro, Vinv};
  const double noise = noise_term(mixture, pro);
  if (info != 0) {
    zor::blas::scal(g, 1.0 / n, pro, 1);  // proportions in both modes
    return {Status::decomposition_failed, 0.0, info};
  }
  const VevStart start = vev_start(p, shape, n, eps1, e2, rules.initial);  // n also with noise
  const Outcome<Status> started = vev_start_outcome(start, report);
  if (started.status != Status::fitted) return started;

  zor::fill(g, start.lambda0, scale);
  double vmin = start.lambda0;
  double last_ratio = start.r0;
  double smallest_ratio = start.r0;
  if (limit >= 1) {
    const VevArrays arrays{p, g, omega, pro, scale, shape, shape0, w};
    Pass last{Stop::none, 0.0, 0.0, 0.0};
    const Passes passes = run_passes(
        arrays, eps1, e2, big, rules.pass, tolerance, limit, [&](const Pass& pass) {
          last = pass;
          vmin = pass.vmin;
          if (pass.stop != Stop::none) return;
          last_ratio = pass.ratio;
          if (pass.ratio < smallest_ratio) smallest_ratio = pass.ratio;
        });
    report.err = passes.err;
    report.passes = passes.count;
    const Outcome<Status> passed =
        vev_passes_outcome(passes.stop, vmin, start.r0, last.ratio, rules.pass, report);
    if (passed.status != Status::fitted) return passed;
  }

  zor::blas::copy(p, shape, 1, shape0, 1);
  zor::square_root_in_place(p, shape);
  if (!equal) zor::blas::scal(g, 1.0 / n, pro, 1);
  store_vev_terms(X, M, O, shape, scale, pro, equal, w, Z);
  for (int k = 0; k < g; ++k)
    zor::scale_orientation_rows(p, slice(O, p, k).data, shape, scale[k]);
  form_covariances(x, n, p, g, O);

  // The rows of z stay unnormalised.
  const double loglik = zor::sum_rows(mixture, noise, mixture.log_likelihood_start());
  report.e1 = vmin;
  report.e2 = rules.ratio == Reported::smallest_of_all ? smallest_ratio : last_ratio;
  return {Status::fitted, loglik};
}


// ---------------------------------------------------------------- EM

// How the bounds in eps are read.
enum class Bounds { as_given, clamped };

struct EmVariant {
  Noise noise;
  Bounds bounds;
  Reported reported;
  zor::Space space = zor::Space::plain;  // the E-steps' terms as logarithms
};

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
  return zor::threads::normalising_pass_rows<space>(
      mixture, term, 0.0, X.cols, w, [&](int first, int last, double* scratch) {
        store(zor::threads::rows_of(X, first, last), zor::threads::rows_of(mixture.z, first, last),
              scratch);
      });
}

// The views an EM call takes of its arguments, G := |G| on the way.
template <Noise noise>
struct EmViews {
  bool equal;
  int g;
  Matrix<const double> X;
  Matrix<double> Z;
  Matrix<double> M;
  Mixture<noise> mixture;
};

template <Noise noise>
EmViews<noise> em_views(const double* x, double* z, double* mu, int n, int p, int* G, double* pro,
                        double Vinv) {
  const zor::Proportions rule = zor::take_component_count(G);
  const int g = *G;
  const auto Z = zor::matrix(z, n, noise == Noise::with ? g + 1 : g);
  return {rule == zor::Proportions::equal, g, zor::matrix(x, n, p), Z, zor::matrix(mu, p, g),
          zor::Mixture<noise>{Z, g, rule, pro, Vinv}};
}

// The stop a volume or ratio test made, as a status.
inline Status status_of(Stop stop) {
  switch (stop) {
    case Stop::volume: return Status::volume_bound;
    case Stop::ratio: return Status::ratio_bound;
    case Stop::zero_shape: return Status::zero_shape;
    case Stop::none: break;
  }
  return Status::fitted;
}

// The eev EM; tol and maxi are written here, eps by the caller from the
// outcome and `bounds`.
template <const EmVariant& variant>
Outcome<Status> eev_em(const double* x, double* z, int n, int p, int* G, const double* eps,
                       double* tol, int* maxi, double* mu, double* O, double* pro, double* shape,
                       double* s, double* w, int lwork, double Vinv, EmReport& bounds) {
  if (!zor::em_runs(*maxi)) return {Status::not_started, 0.0};
  // As given, a negative eps(2) makes q a NaN, against which the ratio test
  // never fails.
  constexpr bool clamped = variant.bounds == Bounds::clamped;
  const double eps1 = clamped ? zor::clamped_at_zero(eps[0]) : eps[0];
  const double q = std::sqrt(clamped ? zor::clamped_at_zero(eps[1]) : eps[1]);
  *tol = zor::clamped_at_zero(*tol);
  const double big = zor::big_value();
  zor::EmIteration em(*tol, *maxi, big);
  const EmViews<variant.noise> views = em_views<variant.noise>(x, z, mu, n, p, G, pro, Vinv);
  const bool equal = views.equal;
  const int g = views.g;
  const auto& X = views.X;
  const auto& Z = views.Z;
  const auto& M = views.M;

  // What eps returns; the entry eps(2) stands until a ratio is computed.
  Report report{variant.reported == Reported::smallest_of_all, big, big};
  double ratio_squared = eps[1];
  auto ratio_seen = [&](double r) {
    report.ratio_seen(r);
    ratio_squared = report.ratio * report.ratio;
  };

  Outcome<Status> end{Status::fitted, 0.0};
  for (;;) {
    const EevPool pool =
        pool_eev_components<AfterFailure::stop>(X, Z, M, O, s, w, lwork, equal, pro, shape);
    const int info = pool.info;
    const double gaussian_weight = pool.gaussian_weight;
    if (info != 0) {  // later components keep older values
      bounds = {report.volume, ratio_squared};
      end = {Status::decomposition_failed, 0.0, info};
      break;
    }
    const double divisor =
        variant.noise == Noise::with ? gaussian_weight : static_cast<double>(n);
    const EevEstimate estimate = eev_estimate(p, shape, divisor, eps1, q);
    if (estimate.stop == Stop::zero_shape) {
      bounds = {0.0, 0.0};
      end = {Status::zero_shape, 0.0};
      break;
    }
    report.volume_seen(estimate.lambda);
    if (estimate.stop != Stop::volume) ratio_seen(estimate.r);
    if (estimate.stop != Stop::none) {  // equality stops in both tests
      bounds = {report.volume, ratio_squared};
      end = {status_of(estimate.stop), 0.0};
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
        store_terms<variant.space>(rows, M.col(k), slice(O, p, k).data, shape,
                                           lambda, c, weight, scratch, Zr.col(k));
      }
    };
    if (em.converged_or_done(normalise_rows<variant.space>(views.mixture, X, w, store))) {
      bounds = {report.volume, ratio_squared};
      break;
    }
  }
  em.write_back(tol, maxi);
  return end;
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
  return factor_components<AfterFailure::stop>(
      c.X, c.Z, c.M, c.O, c.w, c.lwork, [&](int k) { return c.Omega.col(k); },
      [&](int k, double nk) { c.pro[k] = nk; },
      [&](int k) {
        zor::square_in_place(p, c.Omega.col(k));
        added(k);
      });
}

// First M-step: the eev start, lambda0 (per n, or per Gaussian weight with
// noise) for every volume.
template <const EmVariant& variant>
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
  const VevStart start =
      vev_start(p, shape, divisor, c.eps1, c.e2, Ratio::plus_one);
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
inline Stop later_mstep(const VevCall& c, double* scale, double* shape, const double* shape0,
                 int& info) {
  const int p = c.X.cols;
  double vmin = c.big;
  int decomposed = 0;
  info = decompose_all(c, [&](int) { ++decomposed; });
  for (int k = 0; k < decomposed; ++k) {  // written also before a failure
    const double* omega_k = c.Omega.col(k);
    const double t = vev_volume(p, omega_k, shape0, c.pro[k]);
    scale[k] = t;
    if (t < vmin) vmin = t;
    if (t > c.eps1) add_to_shape(p, omega_k, t, shape);
  }
  if (info != 0) return Stop::none;
  c.report.volume_seen(vmin);
  if (c.eps1 >= vmin) return Stop::volume;  // equality stops
  if (zor::value_range(p, shape).smin == 0.0) return Stop::zero_shape;
  zor::divide_by(p, zor::geometric_mean(p, shape), shape);
  const double r = zor::value_range(p, shape).ratio();
  c.report.ratio_seen(r);
  if (c.e2 >= r) return Stop::ratio;  // equality stops
  return Stop::none;
}

// The vev EM. The first M-step starts from the eev estimate; later M-steps
// update the volumes from the previous iteration's shape; after either,
// inner passes refine volumes and shape on the eigenvalues alone.
template <const EmVariant& variant>
Outcome<Status> vev_em(const double* x, double* z, int n, int p, int* G, const double* eps,
                       double* tol, int* maxi, double* mu, double* O, double* pro, double* scale,
                       double* shape, double* shape0, double* omega, double* w, int lwork,
                       double Vinv, EmReport& bounds) {
  constexpr bool extreme = variant.reported == Reported::smallest_of_all;
  if (!zor::em_runs(maxi[0])) return {Status::not_started, 0.0};
  // Clamped for use, not written back.
  const double eps1 = zor::clamped_at_zero(eps[0]);
  const double e2 = zor::clamped_at_zero(eps[1]);  // compared unsquared
  const double tol1 = zor::clamped_at_zero(tol[0]);
  const double tol2 = zor::clamped_at_zero(tol[1]);
  const int pass_limit = maxi[1];
  const double big = zor::big_value();
  // Before any E-step, tol(1) keeps its entry value.
  zor::EmIteration em(tol1, maxi[0], big, tol[0]);
  const EmViews<variant.noise> views = em_views<variant.noise>(x, z, mu, n, p, G, pro, Vinv);
  const bool equal = views.equal;
  const int g = views.g;
  const auto& X = views.X;
  const auto& Z = views.Z;
  const auto& M = views.M;
  const auto Omega = zor::matrix(omega, p, g);

  Report report{extreme, big, big};
  const VevCall call{X, Z, M, Omega, O, pro, w, lwork, eps1, e2, big, report};
  const VevArrays arrays{p, g, omega, pro, scale, shape, shape0, w};
  double pass_err = big;
  bool any_pass = false;
  int most_passes = 0;

  Outcome<Status> end{Status::fitted, 0.0};
  for (;;) {
    int info = 0;
    zor::fill(p, 0.0, shape);
    Stop stop = em.iteration() == 1 ? first_mstep<variant>(call, scale, shape, info)
                                    : later_mstep(call, scale, shape, shape0, info);
    if (info == 0 && stop == Stop::none && pass_limit >= 1) {
      const Passes passes = run_passes(
          arrays, eps1, e2, big, kEmPasses, tol2, pass_limit, [&](const Pass& pass) {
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
      bounds = {report.volume, stop == Stop::zero_shape ? 0.0 : report.ratio};
      end = info != 0 ? Outcome<Status>{Status::decomposition_failed, 0.0, info}
                      : Outcome<Status>{status_of(stop), 0.0};
      break;
    }

    zor::blas::copy(p, shape, 1, shape0, 1);  // A, seed of the next M-step
    zor::square_root_in_place(p, shape);
    if (!equal) zor::blas::scal(g, 1.0 / n, pro, 1);

    // E-step on the decomposition.
    const auto store = [&](const zor::Matrix<const double>& rows, const zor::Matrix<double>& Zr,
                           double* scratch) {
      store_vev_terms<variant.space>(rows, M, O, shape, scale, pro, equal, scratch, Zr);
    };
    if (em.converged_or_done(normalise_rows<variant.space>(views.mixture, X, w, store))) {
      bounds = {report.volume, report.ratio};
      break;
    }
  }
  em.write_back(&tol[0], &maxi[0]);
  tol[1] = any_pass ? pass_err : big;
  maxi[1] = most_passes;
  return end;
}

}  // namespace zor::orientation

#endif
