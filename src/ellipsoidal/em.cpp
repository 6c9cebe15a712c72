// EM for the general ellipsoidal models eee and vvv, with and without a
// uniform noise component.
//
// Every iteration is an M-step (covariance factor U by Givens rotations,
// conditioning ratio r = smin / (smax + 1) of |U_jj|, optional diagonal
// shift) followed by an E-step on that same factor: densities
// exp(-(y^T y / 2 + c)) with U^T y = x_i - mu_k, so no Cholesky
// factorisation is needed. The log-likelihood driving convergence is the
// plain sum of log row totals (without -n log G for equal proportions).
#include "ellipsoidal/kernel.h"
#include "zor.h"

namespace {

using zor::ellipsoidal::Model;
using zor::ellipsoidal::EmArgs;
using zor::ellipsoidal::EmVariant;
using zor::ellipsoidal::em;
using zor::ellipsoidal::store_em_eps;
using zor::ellipsoidal::Noise;
using zor::ellipsoidal::Reported;
using zor::ellipsoidal::ZeroEps;
using zor::Space;

//                             model        noise            eps = 0                eps reports
constexpr EmVariant kMeeee  = {Model::eee,  Noise::without,  ZeroEps::checks,       Reported::smallest_of_all};
constexpr EmVariant kMeneee = {Model::eee,  Noise::with,     ZeroEps::checks,       Reported::last_step};
constexpr EmVariant kMevvv  = {Model::vvv,  Noise::without,  ZeroEps::regularises,  Reported::last_step};
constexpr EmVariant kMenvvv = {Model::vvv,  Noise::with,     ZeroEps::checks,       Reported::smallest_of_all};

// In log space (the terms as logarithms, each row shifted by its largest
// before the exponentials are summed), each as its plain sibling above.
//                              model        noise            eps = 0                eps reports
constexpr EmVariant kLmeeee  = {Model::eee,  Noise::without,  ZeroEps::checks,       Reported::smallest_of_all,  Space::log};
constexpr EmVariant kLmeneee = {Model::eee,  Noise::with,     ZeroEps::checks,       Reported::last_step,        Space::log};
constexpr EmVariant kLmevvv  = {Model::vvv,  Noise::without,  ZeroEps::regularises,  Reported::last_step,        Space::log};
constexpr EmVariant kLmenvvv = {Model::vvv,  Noise::with,     ZeroEps::checks,       Reported::smallest_of_all,  Space::log};

}  // namespace

// meeee_: EM for eee, one covariance for all G components.
//   x (n by p): in. z (n by G): in starting probabilities (weights as they
//     are); out those of the last completed E-step.
//   G: in-out, |G| before the first iteration.
//   eps: in, < 0 regularising (target t = sqrt(-eps), shift kept), >= 0
//     checking (stop when sqrt(eps) >= r); out rcmin^2, the smallest ratio
//     of all M-steps, before shifts.
//   tol: in (negative or NaN clamped to 0 and written back); out the last
//     relative change, or the clamped entry value if the first M-step fails.
//   maxi: in limit (< 1: return, nothing written); out iterations performed.
//   mu (p by G), pro (G; not when G < 0): out, from the last M-step.
//   Sigma (p by p): out, the factor U of the last M-step (shifted if it
//     was) in the upper triangle; the strict lower triangle is untouched.
//   w (p): work.
//   Failure: the check ends the loop right after the failing M-step; z then
//   holds the previous E-step and the returned eps <= the entry eps.
//   Differs from meneee_: scaled by 1/sqrt(n); no noise; eps returns the
//   smallest ratio of all M-steps.
void meeee_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
            double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* w) noexcept {
  store_em_eps(
      em<kMeeee>(EmArgs{x, z, *n, *p, G, eps, tol, maxi, mu, Sigma, pro, nullptr, w, nullptr}),
      eps);
}

// meneee_: EM for eee with a uniform noise component of density Vinv.
//   As meeee_, with z n by G+1 (noise in column G+1). The pooled scatter is
//   scaled by 1/sqrt(S), S the total Gaussian weight; the noise term
//   t0 = (sum_i z(i,G+1) / n) Vinv from the z the M-step used (Vinv when
//   G < 0) is z(i,G+1) before each row is scaled over G+1 entries.
//   pro: out entries 1..G only; pro(G+1) keeps its input.
//   eps: out r^2 of the last M-step performed, before any shift.
//   Differs from meeee_: the noise column; scaling by 1/sqrt(S); eps from
//   the last M-step, not the smallest of all.
void meneee_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
             double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* w,
             const double* Vinv) noexcept {
  store_em_eps(
      em<kMeneee>(EmArgs{x, z, *n, *p, G, eps, tol, maxi, mu, Sigma, pro, nullptr, w, Vinv}), eps);
}

// mevvv_: EM for vvv, one covariance per component; no parameters returned.
//   x, z, n, p, G, tol, maxi: as meeee_.
//   eps: in, <= 0 regularising (so eps = 0 never shifts and never stops),
//     > 0 checking (stop when some r_k <= sqrt(eps)); out the smallest r_k^2
//     of the last M-step performed, before shifts.
//   dens (n by G): scratch, the terms of the checking mode. mk (p), U (p by
//     p): scratch, mean and factor of the component being processed. w (p).
//   Proportions s_k / n weigh the terms unless G < 0; they are not stored.
//   Failure: as meeee_; z holds the previous E-step.
//   Differs from menvvv_: eps = 0 regularises; no noise; eps from the last
//   M-step, not the smallest of all.
void mevvv_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
            double* tol, int* maxi, double* dens, double* mk, double* U, double* w) noexcept {
  store_em_eps(
      em<kMevvv>(EmArgs{x, z, *n, *p, G, eps, tol, maxi, mk, U, nullptr, dens, w, nullptr}), eps);
}

// menvvv_: EM for vvv with a uniform noise component of density Vinv.
//   As mevvv_, with z n by G+1; the noise term (sum_i z(i,G+1) / n) Vinv
//   from the previous E-step's noise column (Vinv when G < 0) is z(i,G+1)
//   before each row is scaled over G+1 entries; dens stays n by G.
//   eps: in, < 0 regularising, >= 0 checking; out rcmin^2, the smallest
//   ratio over all components of all M-steps, before shifts.
//   Differs from mevvv_: the noise column; eps = 0 checks; eps is the
//   smallest ratio of all M-steps.
void menvvv_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
             double* tol, int* maxi, double* dens, double* mk, double* U, double* w,
             const double* Vinv) noexcept {
  store_em_eps(
      em<kMenvvv>(EmArgs{x, z, *n, *p, G, eps, tol, maxi, mk, U, nullptr, dens, w, Vinv}), eps);
}

// lmeeee_: meeee_ with its E-steps in log space.
//   Differs from meeee_: the E-steps' arithmetic, as leseee_.
void lmeeee_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
             double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* w) noexcept {
  store_em_eps(
      em<kLmeeee>(EmArgs{x, z, *n, *p, G, eps, tol, maxi, mu, Sigma, pro, nullptr, w, nullptr}),
      eps);
}

// lmeneee_: meneee_ with its E-steps in log space.
//   Differs from meneee_: the E-steps' arithmetic, as leseee_.
void lmeneee_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
              double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* w,
              const double* Vinv) noexcept {
  store_em_eps(
      em<kLmeneee>(EmArgs{x, z, *n, *p, G, eps, tol, maxi, mu, Sigma, pro, nullptr, w, Vinv}), eps);
}

// lmevvv_: mevvv_ with its E-steps in log space (dens holds log-terms in the
//   checking mode).
//   Differs from mevvv_: the E-steps' arithmetic, as leseee_.
void lmevvv_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
             double* tol, int* maxi, double* dens, double* mk, double* U, double* w) noexcept {
  store_em_eps(
      em<kLmevvv>(EmArgs{x, z, *n, *p, G, eps, tol, maxi, mk, U, nullptr, dens, w, nullptr}), eps);
}

// lmenvvv_: menvvv_ with its E-steps in log space.
//   Differs from menvvv_: the E-steps' arithmetic, as leseee_.
void lmenvvv_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
              double* tol, int* maxi, double* dens, double* mk, double* U, double* w,
              const double* Vinv) noexcept {
  store_em_eps(
      em<kLmenvvv>(EmArgs{x, z, *n, *p, G, eps, tol, maxi, mk, U, nullptr, dens, w, Vinv}), eps);
}
