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
#include "orientation/kernel.h"
#include "zor.h"

namespace {

using zor::Noise;
using zor::Reported;
using zor::Space;
using zor::orientation::Bounds;
using zor::orientation::EmVariant;
using zor::orientation::eev_em;
using zor::orientation::EmReport;
using zor::orientation::store_em_eps;
using zor::orientation::vev_em;

constexpr EmVariant kMeeev{Noise::without, Bounds::as_given, Reported::last_step};
constexpr EmVariant kMeneev{Noise::with, Bounds::clamped, Reported::smallest_of_all};
constexpr EmVariant kMevev{Noise::without, Bounds::clamped, Reported::last_step};
constexpr EmVariant kMenvev{Noise::with, Bounds::clamped, Reported::smallest_of_all};
// The log-space routines: as their siblings, the E-steps in log space.
constexpr EmVariant kLmeeev{Noise::without, Bounds::as_given, Reported::last_step, zor::Space::log};
constexpr EmVariant kLmeneev{Noise::with, Bounds::clamped, Reported::smallest_of_all,
                           zor::Space::log};
constexpr EmVariant kLmevev{Noise::without, Bounds::clamped, Reported::last_step, zor::Space::log};
constexpr EmVariant kLmenvev{Noise::with, Bounds::clamped, Reported::smallest_of_all,
                           zor::Space::log};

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
  EmReport bounds{};
  store_em_eps(
      eev_em<kMeeev>(x, z, *n, *p, G, eps, tol, maxi, mu, O, pro, shape, s, w, *lwork, 0.0, bounds),
      bounds, eps);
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
  EmReport bounds{};
  store_em_eps(eev_em<kMeneev>(x, z, *n, *p, G, eps, tol, maxi, mu, O, pro, shape, s, w, *lwork,
                                  *Vinv, bounds),
                  bounds, eps);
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
  EmReport bounds{};
  store_em_eps(vev_em<kMevev>(x, z, *n, *p, G, eps, tol, maxi, mu, O, pro, scale, shape, shape0,
                                 omega, w, *lwork, 0.0, bounds),
                  bounds, eps);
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
  EmReport bounds{};
  store_em_eps(vev_em<kMenvev>(x, z, *n, *p, G, eps, tol, maxi, mu, O, pro, scale, shape, shape0,
                                  omega, w, *lwork, *Vinv, bounds),
                  bounds, eps);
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
  EmReport bounds{};
  store_em_eps(eev_em<kLmeeev>(x, z, *n, *p, G, eps, tol, maxi, mu, O, pro, shape, s, w, *lwork,
                                  0.0, bounds),
                  bounds, eps);
}

// lmeneev_: meneev_ with the E-steps in log space (the noise term's
//   logarithm takes part in each row's largest).
//   Differs from meneev_: the E-steps' arithmetic, as lmeeev_.
void lmeneev_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
              double* tol, int* maxi, double* mu, double* O, double* pro, double* shape,
              double* s, double* w, const int* lwork, const double* Vinv) noexcept {
  EmReport bounds{};
  store_em_eps(eev_em<kLmeneev>(x, z, *n, *p, G, eps, tol, maxi, mu, O, pro, shape, s, w, *lwork,
                                   *Vinv, bounds),
                  bounds, eps);
}

// lmevev_: mevev_ with the E-steps in log space.
//   Differs from mevev_: the E-steps' arithmetic, as lmeeev_.
void lmevev_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
             double* tol, int* maxi, double* mu, double* O, double* pro, double* scale,
             double* shape, double* shape0, double* omega, double* w, const int* lwork) noexcept {
  EmReport bounds{};
  store_em_eps(vev_em<kLmevev>(x, z, *n, *p, G, eps, tol, maxi, mu, O, pro, scale, shape, shape0,
                                  omega, w, *lwork, 0.0, bounds),
                  bounds, eps);
}

// lmenvev_: menvev_ with the E-steps in log space.
//   Differs from menvev_: the E-steps' arithmetic, as lmeeev_.
void lmenvev_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
              double* tol, int* maxi, double* mu, double* O, double* pro, double* scale,
              double* shape, double* shape0, double* omega, double* w, const int* lwork,
              const double* Vinv) noexcept {
  EmReport bounds{};
  store_em_eps(vev_em<kLmenvev>(x, z, *n, *p, G, eps, tol, maxi, mu, O, pro, scale, shape,
                                   shape0, omega, w, *lwork, *Vinv, bounds),
                  bounds, eps);
}
