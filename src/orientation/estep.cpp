// E-step shared by the equal-shape, varying-orientation models eev and vev:
// conditional probabilities z and the log-likelihood from full covariance
// matrices, which are decomposed here into volume, shape and orientation.
//
// For component k the covariance Sigma_k = R^T R is factored by Cholesky
// and R by a singular value decomposition R = U diag(s) V^T, so that
// Sigma_k = V diag(s^2) V^T. With lambda = (prod s_j^2)^(1/p) the volume and
// w = V^T (x_i - mu_k), the squared Mahalanobis distance is
//   sum_j (w_j / (s_j / sqrt(lambda)))^2 / lambda,
// a rotation and p divisions instead of a triangular solve. Terms are plain
// exponentials, summed without rescaling, except in the log-space routines,
// which keep each term's logarithm and shift each row by its largest
// (frame/mixture.h).
//
// The routines (one kernel, estep<Noise, Space>):
//   routine  noise column                  equal-proportion constant  terms
//   esxev_   -                             -n log G                   plain
//   esnxev_  G+1, term Vinv pro(G+1)       -n log(G+1)                plain
//            (Vinv with equal proportions)
//   lesxev_  as esxev_                                                logarithms
//   lesnxev_ as esnxev_                                               logarithms
#include <cmath>

#include "frame/blas.h"
#include "frame/mixture.h"
#include "frame/machine.h"
#include "frame/shape.h"
#include "frame/variant.h"
#include "frame/views.h"
#include "orientation/decomposition.h"
#include "orientation/density.h"
#include "zor.h"

namespace {

using zor::Matrix;
namespace orient = zor::orientation;
using zor::Noise;
using orient::Outcome;
using orient::Status;

// The running minima the routines report back through eps.
struct Minima {
  double volume;  // smallest lambda_k so far
  double ratio;   // smallest s_min / (s_max + 1) so far
};

// Strict lower triangle of the p-by-p slice := 0, one dcopy of a zero with
// increment 0 per column, so the slice holds exactly the Cholesky factor.
void clear_strict_lower(const Matrix<double>& S) {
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
Outcome decompose_components(const Matrix<const double>& X, const Matrix<double>& M,
                             double* Sigma, const double* pro, bool equal, double eps1, double q,
                             double* s, double* w, int lwork, const Matrix<double>& Z,
                             Minima& minima) {
  const int p = X.cols;
  const int g = M.cols;
  for (int k = 0; k < g; ++k) {
    const Matrix<double> S = orient::slice(Sigma, p, k);
    const int chol = zor::lapack::potrf('U', p, S.data, p);
    if (chol != 0) return {Status::factor_failed, chol};
    clear_strict_lower(S);
    const int svd = orient::decompose_factor(S, s, w, lwork);
    if (svd != 0) return {Status::decomposition_failed, svd};
    const double r = zor::value_range(p, s).ratio_plus_one();
    if (r < minima.ratio) minima.ratio = r;
    if (minima.ratio <= q) return {Status::ratio_bound, 0};  // equality fails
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
      orient::store_terms<space>(X, M.col(k), S.data, s, lambda, c, weight, w, Z.col(k));
      zor::blas::scal(p, root, s, 1);
    }  // otherwise column k keeps its values; the volume test fails later
    S.data[0] = lambda;
    zor::blas::scal(p, 1.0 / largest, s, 1);
    zor::blas::copy(p, s, 1, M.col(k), 1);
  }
  if (eps1 >= minima.volume) return {Status::volume_bound, 0};  // equality fails; a NaN passes
  return {Status::success, 0};
}

// Both E-steps: the component loop, then on success the row pass (noise
// term first with noise); hood and eps from the outcome.
template <Noise noise, zor::Space space = zor::Space::plain>
void estep(const double* x, double* mu, double* Sigma, const double* pro, int n, int p, int* G,
           double* eps, double* s, double* w, int lwork, double* z, double* hood, double Vinv) {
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
  const Outcome outcome =
      decompose_components<space>(X, M, Sigma, pro, equal, eps1, q, s, w, lwork, Z, minima);
  if (outcome.status == Status::factor_failed || outcome.status == Status::decomposition_failed) {
    eps[0] = big;
    eps[1] = big;
  } else {
    eps[0] = minima.volume;
    eps[1] = minima.ratio * minima.ratio;
  }
  if (outcome.status != Status::success) {
    *hood = orient::failure_code(orient::Reporter::estep, outcome);
    return;
  }
  const zor::Mixture<noise> mixture{Z, g, rule, pro, Vinv};
  *hood = zor::normalising_pass<space>(mixture, with_noise ? mixture.noise_term() : 0.0,
                                       mixture.log_likelihood_start());
}

}  // namespace

// esxev_: E-step of the eev and vev models from full covariance matrices.
//   x     (in)      n by p data.
//   mu    (in/out)  p by G means; on exit column k holds the singular values
//                   of component k's Cholesky factor divided by the largest
//                   (decreasing, first 1) for every component completed.
//   Sigma (in/out)  p by p by G covariances (upper triangle read); on exit a
//                   completed slice holds V_k^T (row j the eigenvector of the
//                   j-th largest eigenvalue) with lambda_k in element (1,1).
//   pro   (in)      proportions, read only when G >= 0.
//   G     (in/out)  |G| stored first; G < 0 asks for equal proportions.
//   eps   (in/out)  in: volume bound, bound on the squared conditioning
//                   ratio (negatives and NaN read as 0); out: smallest
//                   volume, square of the smallest ratio s_min/(s_max+1).
//   s, w  (work)    p; max(lwork, 2p). lwork: dgesvd workspace length.
//   z     (out)     n by G conditional probabilities.
//   hood  (out)     log-likelihood, or on failure: +-2^-53 (dpotrf INFO > 0
//                   or < 0), +-TINY (dgesvd), -BIG (a ratio at or below the
//                   bound, at once; eps = (smallest earlier volume or BIG,
//                   ratio^2)), BIG (a volume at or below the bound, after all
//                   components; eps = (volume, ratio^2)); eps = (BIG, BIG)
//                   after a factorisation failure. On failure the columns of
//                   z filled so far hold unnormalised terms.
//   Differs from esnxev_: no noise column; the equal-proportion constant is
//   -n log G.
void esxev_(const double* x, double* mu, double* Sigma, const double* pro, const int* n,
            const int* p, int* G, double* eps, double* s, double* w, const int* lwork, double* z,
            double* hood) noexcept {
  estep<Noise::without>(x, mu, Sigma, pro, *n, *p, G, eps, s, w, *lwork, z, hood, 0.0);
}

// esnxev_: E-step of eev and vev with a uniform noise component of density
//   Vinv. Arguments and failures as esxev_, with z n by G+1 and pro G+1
//   entries; the noise term Vinv pro(G+1) (Vinv alone for equal
//   proportions) is stored in z(i,G+1) and starts each row total.
//   Column G+1 of z is untouched on every failure.
//   Differs from esxev_: the noise column; the equal-proportion constant is
//   -n log(G+1).
void esnxev_(const double* x, double* mu, double* Sigma, const double* pro, const int* n,
             const int* p, int* G, double* eps, double* s, double* w, const int* lwork, double* z,
             double* hood, const double* Vinv) noexcept {
  estep<Noise::with>(x, mu, Sigma, pro, *n, *p, G, eps, s, w, *lwork, z, hood, *Vinv);
}

// lesxev_: esxev_ with the terms kept as logarithms and each row shifted by
//   its largest log-term before the exponentials, so that no finite row
//   underflows to a zero total (hood -inf, z NaN) or overflows. Arguments
//   and failures as esxev_; on failure the columns of z filled so far hold
//   log-terms.
//   Differs from esxev_: the arithmetic of the terms and of the row pass
//   (z and hood agree to rounding where esxev_'s do not underflow).
void lesxev_(const double* x, double* mu, double* Sigma, const double* pro, const int* n,
             const int* p, int* G, double* eps, double* s, double* w, const int* lwork, double* z,
             double* hood) noexcept {
  estep<Noise::without, zor::Space::log>(x, mu, Sigma, pro, *n, *p, G, eps, s, w, *lwork, z, hood,
                                         0.0);
}

// lesnxev_: esnxev_ in log space (the noise term's logarithm takes part in
//   each row's largest).
//   Differs from esnxev_: the arithmetic, as lesxev_.
void lesnxev_(const double* x, double* mu, double* Sigma, const double* pro, const int* n,
              const int* p, int* G, double* eps, double* s, double* w, const int* lwork,
              double* z, double* hood, const double* Vinv) noexcept {
  estep<Noise::with, zor::Space::log>(x, mu, Sigma, pro, *n, *p, G, eps, s, w, *lwork, z, hood,
                                      *Vinv);
}
