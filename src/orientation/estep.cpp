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
// The routines (one kernel, estep in orientation/kernel.h):
//   routine  noise column                  equal-proportion constant  terms
//   esxev_   -                             -n log G                   plain
//   esnxev_  G+1, term Vinv pro(G+1)       -n log(G+1)                plain
//            (Vinv with equal proportions)
//   lesxev_  as esxev_                                                logarithms
//   lesnxev_ as esnxev_                                               logarithms
#include "orientation/kernel.h"
#include "zor.h"

namespace {

using zor::Noise;
using zor::Space;
using zor::orientation::estep;
using zor::orientation::EstepVariant;
using zor::orientation::hood_of;

//                                    noise
constexpr EstepVariant kEsxev   = {Noise::without};
constexpr EstepVariant kEsnxev  = {Noise::with};
// In log space, each as its plain sibling above.
constexpr EstepVariant kLesxev  = {Noise::without, Space::log};
constexpr EstepVariant kLesnxev = {Noise::with,    Space::log};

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
  *hood = hood_of(estep<kEsxev>(x, mu, Sigma, pro, *n, *p, G, eps, s, w, *lwork, z, 0.0));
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
  *hood = hood_of(estep<kEsnxev>(x, mu, Sigma, pro, *n, *p, G, eps, s, w, *lwork, z, *Vinv));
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
  *hood = hood_of(estep<kLesxev>(x, mu, Sigma, pro, *n, *p, G, eps, s, w, *lwork, z, 0.0));
}

// lesnxev_: esnxev_ in log space (the noise term's logarithm takes part in
//   each row's largest).
//   Differs from esnxev_: the arithmetic, as lesxev_.
void lesnxev_(const double* x, double* mu, double* Sigma, const double* pro, const int* n,
              const int* p, int* G, double* eps, double* s, double* w, const int* lwork,
              double* z, double* hood, const double* Vinv) noexcept {
  *hood = hood_of(estep<kLesnxev>(x, mu, Sigma, pro, *n, *p, G, eps, s, w, *lwork, z, *Vinv));
}
