// M-steps of the general ellipsoidal models eee and vvv: means, proportions
// and covariances from conditional probabilities z, then the weighted
// densities and the log-likelihood under the estimated parameters.
//
// A covariance is built as the upper triangular factor U of the weighted,
// centred data, one observation at a time by Givens rotations, and scaled
// so that U^T U is the covariance (pooled over components for eee, per
// component for vvv). Its conditioning ratio r = smin / (smax + 1) of the
// |U_jj| is checked against sqrt(eps) (eps >= 0) or, for eps < 0, raised to
// t = sqrt(-eps) by adding a constant to U's diagonal. Densities come from
// the factor through a transposed triangular solve,
//   z(i,k) = [pro(k) *] exp(-(y^T y / 2 + c)),  U^T y = x_i - mu_k,
// with c = p L2PI / 2 + sum_j log|U_jj|; z is left unnormalised.
#include "ellipsoidal/kernel.h"
#include "zor.h"

namespace {

using zor::ellipsoidal::Model;
using zor::ellipsoidal::hood_of;
using zor::ellipsoidal::mstep;
using zor::ellipsoidal::MstepArgs;
using zor::ellipsoidal::MstepVariant;
using zor::ellipsoidal::Noise;
using zor::ellipsoidal::Shift;

//                                model        noise            a regularising shift
constexpr MstepVariant kMseee  = {Model::eee,  Noise::without,  Shift::undone};
constexpr MstepVariant kMsneee = {Model::eee,  Noise::with,     Shift::kept};
constexpr MstepVariant kMsvvv  = {Model::vvv,  Noise::without,  Shift::undone};
constexpr MstepVariant kMsnvvv = {Model::vvv,  Noise::with,     Shift::kept};

}  // namespace

// mseee_: M-step, one covariance for all G components.
//   x (n by p): in; on success its leading p-by-p block holds the covariance
//     (when n >= p; for n < p x is untouched).
//   z (n by G): in weights; on success out the weighted densities
//     pro(k) phi_k(x_i) (unnormalised; no pro(k) when G < 0).
//   G: in-out, |G| written at entry. w (p): work.
//   eps: in, mode and bound (>= 0 check: fail when sqrt(eps) >= r;
//     < 0 regularise to t = sqrt(-eps)); out r^2 of the unshifted factor.
//   hood: out, log-likelihood. mu (p by G), pro (G; not written when G < 0):
//     out. Sigma (p by p): out, the full covariance of the unshifted factor.
//   Failure (checking mode, sqrt(eps) >= r, a NaN passes): hood = BIG,
//   eps = r^2; mu and pro written, the factor U (pooled scatter / n) in the
//   upper triangle of Sigma above the caller's strict lower triangle; z and
//   x untouched.
//   Differs from msneee_: scaled by 1/sqrt(n); no noise; the diagonal shift
//   is undone before the covariance is formed.
void mseee_(double* x, double* z, const int* n, const int* p, int* G, double* eps, double* w,
            double* hood, double* mu, double* Sigma, double* pro) noexcept {
  const MstepArgs args{x, z, *n, *p, G, eps, w, mu, Sigma, pro, nullptr};
  *hood = hood_of(mstep<kMseee>(args));
}

// msneee_: M-step of eee with a uniform noise component of density Vinv.
//   As mseee_, with z n by G+1 (noise weights in column G+1) and pro of
//   length G+1: pro(G+1) := sum_i z(i,G+1) / n after the components (also
//   on failure). The pooled scatter is scaled by 1/sqrt(S), S the total
//   Gaussian weight. Densities: z(i,G+1) := t0 = pro(G+1) Vinv (Vinv when
//   G < 0) starts each row total; with G < 0 hood starts at -n log(G+1).
//   Failure: as mseee_.
//   Differs from mseee_: the noise column and scaling by 1/sqrt(S); a
//   shifted factor stays shifted, so Sigma is the shifted covariance.
void msneee_(double* x, double* z, const int* n, const int* p, int* G, double* eps, double* w,
             double* hood, double* mu, double* Sigma, double* pro, const double* Vinv) noexcept {
  const MstepArgs args{x, z, *n, *p, G, eps, w, mu, Sigma, pro, Vinv};
  *hood = hood_of(mstep<kMsneee>(args));
}

// msvvv_: M-step, a covariance per component (slice k of Sigma, p by p by G).
//   x (n by p): in; on success its leading p-by-p block holds the last
//     component's covariance (when n >= p; for n < p x is untouched).
//   z (n by G): in weights; out weighted densities of the components
//     computed (unnormalised).
//   G: in-out, |G| at entry. w (p): work. eps: in mode and bound as mseee_;
//     out rcmin^2, the smallest ratio over the components, before shifts.
//   hood: out, log-likelihood. mu (p by G), pro (G; not when G < 0): out.
//   Sigma: out, slice k the full covariance of component k (unshifted).
//   Per component: its factor is scaled by 1/sqrt(s_k) and, in checking
//   mode, its densities are computed only when it passes (r_k > sqrt(eps));
//   in regularising mode always, with the factor shifted when t > r_k and
//   the shift undone afterwards.
//   Failure (checking mode, sqrt(eps) >= rcmin): hood = BIG, eps = rcmin^2;
//   mu, pro and every factor (upper triangle of its slice) written; the
//   columns of z of the passing components hold densities, the others their
//   input weights; x untouched.
//   A NaN eps disables the test, as it does in mseee_: every component's
//   densities are computed.
//   Differs from msnvvv_: no noise; the shift is undone.
void msvvv_(double* x, double* z, const int* n, const int* p, int* G, double* eps, double* w,
            double* hood, double* mu, double* Sigma, double* pro) noexcept {
  const MstepArgs args{x, z, *n, *p, G, eps, w, mu, Sigma, pro, nullptr};
  *hood = hood_of(mstep<kMsvvv>(args));
}

// msnvvv_: M-step of vvv with a uniform noise component of density Vinv.
//   As msvvv_, with z n by G+1 and pro of length G+1: after the components
//   (also on failure) pro(G+1) := sum_i z(i,G+1) / n and t0 = pro(G+1) Vinv
//   (Vinv when G < 0). z(i,G+1) := t0 starts each row total; with G < 0
//   hood starts at -n log(G+1). On failure the noise column keeps its input.
//   Differs from msvvv_: the noise column; a shifted factor stays shifted,
//   so that component's covariance is the shifted one.
void msnvvv_(double* x, double* z, const int* n, const int* p, int* G, double* eps, double* w,
             double* hood, double* mu, double* Sigma, double* pro, const double* Vinv) noexcept {
  const MstepArgs args{x, z, *n, *p, G, eps, w, mu, Sigma, pro, Vinv};
  *hood = hood_of(mstep<kMsnvvv>(args));
}
