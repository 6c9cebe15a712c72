// M-steps of the equal-shape, varying-orientation models:
//   eev  Sigma_k = lambda   D_k A D_k^T  (one volume, one shape),
//   vev  Sigma_k = lambda_k D_k A D_k^T  (a volume each, one shape),
// with and without a uniform noise component.
//
// Per component the weighted scatter W_k is kept as a Givens factor U_k and
// decomposed once; its eigenvalues omega_kj (decreasing) and eigenvectors
// D_k give everything else. eev pools the eigenvalues by rank,
// h_j = sum_k omega_kj, and has the closed form lambda = (prod h_j)^(1/p) / n,
// A_j = h_j / (prod h)^(1/p). vev has no closed form: it starts from the eev
// values and iterates the volume and shape updates on omega alone.
//
// On success each slice of O holds the full covariance matrix, in the form
// the E-steps esxev_/esnxev_ take, and the log-likelihood under the new
// parameters is returned in hood.
//
// The routines, with what differs between them (est./equal: with estimated
// or equal proportions):
//
//   routine  noise  eev volume per    vev pass        vev ratios: r0;  eps(2) on
//                                     volume test     a pass           success
//   mseev_   -      n
//   msneev_  G+1    Gaussian weight
//   msvev_   -      (lambda0: n)      est. only       min/max;         last pass
//                                                     est. min/(max+1),
//                                                     equal min/max
//   msnvev_  G+1    (lambda0: n)      never           est. min/max,    est. smallest,
//                                                     equal min/(max+1); equal last
//                                                     min/(max+1)
#include <cmath>

#include "frame/blas.h"
#include "frame/covariance.h"
#include "frame/givens.h"
#include "frame/mixture.h"
#include "frame/machine.h"
#include "frame/shape.h"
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
using orient::Outcome;
using orient::PassRules;
using orient::Ratio;
using orient::Reporter;
using orient::Status;
using orient::Stop;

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

constexpr EevVariant kMseev{Noise::without, VolumePer::observation};
constexpr EevVariant kMsneev{Noise::with, VolumePer::gaussian_weight};
constexpr VevVariant kMsvev{
    Noise::without,
    {Ratio::plain, {true, Ratio::plus_one, false}, Reported::last_step},
    {Ratio::plain, {false, Ratio::plain, false}, Reported::last_step}};
constexpr VevVariant kMsnvev{
    Noise::with,
    {Ratio::plain, {false, Ratio::plus_one, false}, Reported::smallest_of_all},
    {Ratio::plus_one, {false, Ratio::plus_one, false}, Reported::last_step}};

// Rotates the rows of the square matrix B (in place) to upper triangular
// form R by Givens rotations: orthogonal row operations keep B^T B = R^T R.
// Entries below the diagonal are left holding drotg's reconstruction values.
void triangularise_rows(const Matrix<double>& B) {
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
void form_covariances(double* x, int n, int p, int g, double* O) {
  for (int k = 0; k < g; ++k) {
    const Matrix<double> B = orient::slice(O, p, k);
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
double noise_term(const zor::Mixture<Noise::with>& mixture, double* pro) {
  if (!mixture.equal()) pro[mixture.g] = mixture.noise_proportion_of_column();
  return mixture.noise_term();
}
double noise_term(const zor::Mixture<Noise::without>&, double*) { return 0.0; }

// The eev M-step; hood and eps are written by the caller from the outcome
// (eps only on success and the degeneracy stops, as `lambda` and `r`).
template <const EevVariant& variant>
Outcome eev_mstep(double* x, double* z, int n, int p, int* G, double* eps, double* shape,
                  double* s, double* w, int lwork, double* hood, double* mu, double* O,
                  double* pro, double Vinv) {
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

  const orient::EevPool pool = orient::pool_eev_components<AfterFailure::factor_the_rest>(
      X, Z, M, O, s, w, lwork, equal, pro, shape);
  const int info = pool.info;
  const double gaussian_weight = pool.gaussian_weight;
  const zor::Mixture<variant.noise> mixture{Z, g, rule, pro, Vinv};
  const double noise = noise_term(mixture, pro);
  if (info != 0) return {Status::decomposition_failed, info};  // eps unchanged

  const double divisor =
      variant.volume == VolumePer::gaussian_weight ? gaussian_weight : static_cast<double>(n);
  const orient::EevEstimate estimate = orient::eev_estimate(p, shape, divisor, eps1, q);
  switch (estimate.stop) {
    case Stop::zero_shape:  // every component singular in one direction
      eps[0] = 0.0;
      eps[1] = 0.0;
      return {Status::zero_shape, 0};
    case Stop::volume:
      eps[0] = estimate.lambda;
      eps[1] = big;
      return {Status::volume_bound, 0};
    case Stop::ratio:
      eps[0] = estimate.lambda;
      eps[1] = estimate.r * estimate.r;
      return {Status::ratio_bound, 0};
    case Stop::none: break;
  }
  const double lambda = estimate.lambda;

  // z(i,k) := lambda times the squared Mahalanobis distance.
  for (int k = 0; k < g; ++k)
    orient::store_distances(X, M.col(k), orient::slice(O, p, k).data, shape, w, Z.col(k));
  for (int k = 0; k < g; ++k)
    zor::scale_orientation_rows(p, orient::slice(O, p, k).data, shape, lambda);
  form_covariances(x, n, p, g, O);

  const double c = p * (std::log(lambda) + zor::L2PI);
  double loglik = mixture.log_likelihood_start();
  for (int i = 0; i < n; ++i) {
    double t = noise;
    for (int k = 0; k < g; ++k) {
      const double term = std::exp(-(Z(i, k) / lambda + c) * 0.5);
      t += equal ? term : pro[k] * term;
    }
    loglik += std::log(t);
  }
  *hood = loglik;  // z keeps the scaled distances
  eps[0] = lambda;
  eps[1] = estimate.r * estimate.r;
  return {Status::success, 0};
}

template <const EevVariant& variant>
void eev_routine(double* x, double* z, int n, int p, int* G, double* eps, double* shape, double* s,
                 double* w, int lwork, double* hood, double* mu, double* O, double* pro,
                 double Vinv) {
  const Outcome outcome =
      eev_mstep<variant>(x, z, n, p, G, eps, shape, s, w, lwork, hood, mu, O, pro, Vinv);
  if (outcome.status != Status::success) *hood = orient::failure_code(Reporter::eev_mstep, outcome);
}

// What a vev M-step reports besides hood.
struct VevReport {
  double e1;
  double e2;
  double err;
  int passes;
};

// The vev M-step; the caller writes eps, tol, maxi and (on failure) hood.
template <const VevVariant& variant>
Outcome vev_mstep(double* x, double* z, int n, int p, int* G, const double* eps, double tolerance,
                  int limit, double* scale, double* shape, double* shape0, double* omega,
                  double* w, int lwork, double* hood, double* mu, double* O, double* pro,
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
  const int info = orient::factor_components<AfterFailure::factor_the_rest>(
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
    return {Status::decomposition_failed, info};
  }
  const orient::VevStart start = orient::vev_start(p, shape, n, eps1, e2, rules.initial);  // n also with noise
  switch (start.stop) {
    case Stop::zero_shape:
      report.e1 = 0.0;
      report.e2 = 0.0;
      return {Status::zero_shape, 0};
    case Stop::volume:
      report.e1 = start.lambda0;
      report.e2 = 0.0;
      return {Status::volume_bound, 0};
    case Stop::ratio:
      report.e1 = start.lambda0;
      report.e2 = start.r0;
      return {Status::ratio_bound, 0};
    case Stop::none: break;
  }

  zor::fill(g, start.lambda0, scale);
  double vmin = start.lambda0;
  double last_ratio = start.r0;
  double smallest_ratio = start.r0;
  if (limit >= 1) {
    const orient::VevArrays arrays{p, g, omega, pro, scale, shape, shape0, w};
    orient::Pass last{Stop::none, 0.0, 0.0, 0.0};
    const orient::Passes passes = orient::run_passes(
        arrays, eps1, e2, big, rules.pass, tolerance, limit, [&](const orient::Pass& pass) {
          last = pass;
          vmin = pass.vmin;
          if (pass.stop != Stop::none) return;
          last_ratio = pass.ratio;
          if (pass.ratio < smallest_ratio) smallest_ratio = pass.ratio;
        });
    report.err = passes.err;
    report.passes = passes.count;
    switch (passes.stop) {
      case Stop::volume:  // reports r0, not the ratio of an earlier pass
        report.e1 = vmin;
        report.e2 = start.r0;
        return {Status::volume_bound, 0};
      case Stop::zero_shape:
        report.e1 = rules.pass.volume_test ? vmin : 0.0;
        report.e2 = 0.0;
        return {Status::zero_shape, 0};
      case Stop::ratio:
        report.e1 = vmin;
        report.e2 = last.ratio;
        return {Status::ratio_bound, 0};
      case Stop::none: break;
    }
  }

  zor::blas::copy(p, shape, 1, shape0, 1);
  zor::square_root_in_place(p, shape);
  if (!equal) zor::blas::scal(g, 1.0 / n, pro, 1);
  orient::store_vev_terms(X, M, O, shape, scale, pro, equal, w, Z);
  for (int k = 0; k < g; ++k)
    zor::scale_orientation_rows(p, orient::slice(O, p, k).data, shape, scale[k]);
  form_covariances(x, n, p, g, O);

  double loglik = mixture.log_likelihood_start();
  for (int i = 0; i < n; ++i) {
    double t = noise;
    for (int k = 0; k < g; ++k) t += Z(i, k);
    loglik += std::log(t);  // rows of z stay unnormalised
  }
  *hood = loglik;
  report.e1 = vmin;
  report.e2 = rules.ratio == Reported::smallest_of_all ? smallest_ratio : last_ratio;
  return {Status::success, 0};
}

template <const VevVariant& variant>
void vev_routine(double* x, double* z, int n, int p, int* G, double* eps, double* tol, int* maxi,
                 double* scale, double* shape, double* shape0, double* omega, double* w,
                 int lwork, double* hood, double* mu, double* O, double* pro, double Vinv) {
  VevReport report{};
  const Outcome outcome = vev_mstep<variant>(x, z, n, p, G, eps, *tol, *maxi, scale, shape,
                                             shape0, omega, w, lwork, hood, mu, O, pro, Vinv,
                                             report);
  if (outcome.status != Status::success) *hood = orient::failure_code(Reporter::vev_mstep, outcome);
  eps[0] = report.e1;
  eps[1] = report.e2;
  *tol = report.err;  // not clamped on entry: a negative tol acts as 0
  *maxi = report.passes;
}

}  // namespace

// mseev_: M-step of eev (one volume and shape, an orientation per
//   component) from weights z, and the log-likelihood under the result.
//   x     (in/out) n by p data; on success rows 1..p (leading dimension n)
//                  hold component G's covariance; untouched on failure and
//                  whenever n < p.
//   z     (in/out) n by G weights; on success z(i,k) := lambda times the
//                  squared Mahalanobis distance of x_i from component k.
//   G     (in/out) |G| stored before the first component; G < 0: equal
//                  proportions, pro untouched.
//   eps   (in/out) in: volume bound, bound on the squared shape ratio
//                  (negatives and NaN read as 0); out (lambda, r^2), r =
//                  min/(max + 1) of sqrt(A_j).
//   shape (out)    p: sqrt(A_j), decreasing, squares multiplying to 1.
//   s, w  (work)   p; max(lwork, p). lwork: dgesvd workspace length.
//   hood  (out)    log-likelihood, or: +-TINY (a dgesvd failure, after all
//                  components; eps unchanged), BIG with eps = (0, 0) (a zero
//                  pooled eigenvalue), BIG with eps = (lambda, BIG)
//                  (lambda <= bound), -BIG with eps = (lambda, r^2) (r at or
//                  below the bound). z and x are untouched on failure.
//   mu, O, pro (out) means; slice k the covariance Sigma_k (V_k^T after a
//                  degeneracy failure); proportions n_k / n.
//   Differs from msneev_: the volume divides by n; no noise column.
void mseev_(double* x, double* z, const int* n, const int* p, int* G, double* eps, double* shape,
            double* s, double* w, const int* lwork, double* hood, double* mu, double* O,
            double* pro) noexcept {
  eev_routine<kMseev>(x, z, *n, *p, G, eps, shape, s, w, *lwork, hood, mu, O, pro, 0.0);
}

// msneev_: mseev_ with a uniform noise component of density Vinv (column
//   G+1 of z, entry G+1 of pro).
//   Differs from mseev_: lambda divides by the Gaussian weight total
//   n_1 + ... + n_G; with estimated proportions pro(G+1) := mean of column
//   G+1 (written even on failure) and the noise term is pro(G+1) Vinv,
//   Vinv alone with equal proportions (constant -n log(G+1)); column G+1 of
//   z is not changed.
void msneev_(double* x, double* z, const int* n, const int* p, int* G, double* eps, double* shape,
             double* s, double* w, const int* lwork, double* hood, double* mu, double* O,
             double* pro, const double* Vinv) noexcept {
  eev_routine<kMsneev>(x, z, *n, *p, G, eps, shape, s, w, *lwork, hood, mu, O, pro, *Vinv);
}

// msvev_: M-step of vev (a volume per component, one shape, an orientation
//   per component), the volumes and shape by a fixed-point iteration started
//   from the eev estimate, and the log-likelihood under the result.
//   x, G, mu  as mseev_ (x scratch on success when n >= p).
//   z     (in/out) n by G weights; on success the weighted densities
//                  pro(k) N(x_i; mu_k, Sigma_k) (not normalised).
//   eps   (in/out) in: volume bound, ratio bound (unsquared; negatives and
//                  NaN read as 0); out: smallest volume of the last pass
//                  (lambda0 with none) and the ratio of the last pass (r0).
//   tol   (in/out) in: tolerance of the passes (stop when tol > change);
//                  out: last change (BIG when no pass completed).
//   maxi  (in/out) in: largest number of passes; out: passes made.
//   scale, shape, shape0, omega (out) volumes; sqrt(A_j); A_j; eigenvalues
//                  of W_k by column.
//   w     (work)   max(lwork, 2p, G). lwork: dgesvd workspace length.
//   hood  (out)    log-likelihood, +-TINY after a dgesvd failure (eps =
//                  (BIG, BIG)), or -BIG for every degeneracy: zero pooled
//                  eigenvalue (0, 0), lambda0 <= bound (lambda0, 0),
//                  r0 <= bound (lambda0, r0); in a pass: smallest volume <=
//                  bound (vmin, r0), zero shape sum (vmin, 0), r < bound
//                  (vmin, r). z and x untouched on failure.
//   O     (out)    slice k: Sigma_k on success, V_k^T after a degeneracy.
//   pro   (out)    n_k / n on success with estimated proportions and after
//                  a dgesvd failure; the weight totals n_k otherwise.
//   Ratios: r0 = min/max of A; a pass: min/(max + 1) of A, or min/max with
//   equal proportions.
//   Differs from msnvev_: the pass volume test (estimated proportions only);
//   the pass ratio min/max with equal proportions; lambda0 and the
//   volumes per weight n; no noise column.
void msvev_(double* x, double* z, const int* n, const int* p, int* G, double* eps, double* tol,
            int* maxi, double* scale, double* shape, double* shape0, double* omega, double* w,
            const int* lwork, double* hood, double* mu, double* O, double* pro) noexcept {
  vev_routine<kMsvev>(x, z, *n, *p, G, eps, tol, maxi, scale, shape, shape0, omega, w, *lwork,
                      hood, mu, O, pro, 0.0);
}

// msnvev_: msvev_ with a uniform noise component of density Vinv (column
//   G+1 of z, entry G+1 of pro; pro(G+1) := mean of column G+1 on every
//   return with estimated proportions; column G+1 of z not changed).
//   Differs from msvev_: no volume test in the passes, and a zero shape sum
//   in a pass reports eps = (0, 0); the pass ratio is min/(max + 1) in both
//   modes, and the initial ratio too with equal proportions; with estimated
//   proportions eps(2) on success is the smallest ratio met (r0 and every
//   pass); rows start at the noise term pro(G+1) Vinv (Vinv, and constant
//   -n log(G+1), with equal proportions).
void msnvev_(double* x, double* z, const int* n, const int* p, int* G, double* eps, double* tol,
             int* maxi, double* scale, double* shape, double* shape0, double* omega, double* w,
             const int* lwork, double* hood, double* mu, double* O, double* pro,
             const double* Vinv) noexcept {
  vev_routine<kMsnvev>(x, z, *n, *p, G, eps, tol, maxi, scale, shape, shape0, omega, w, *lwork,
                       hood, mu, O, pro, *Vinv);
}
