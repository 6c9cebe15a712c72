// EM for the spherical models: the M-step and E-step of the single-step
// routines carried out inline, iteration after iteration, from the
// conditional probabilities the caller supplies in z.
//
// Each iteration forms every component mean in the single vector mu, the
// squared distances d(i,k) and the variance(s); the E-step then turns the
// stored distances into terms, sums each row, normalises it and adds the log
// of its total to L. L is the plain sum of log row totals: with equal
// proportions it omits the constant -n log G (or -n log(G+1)) that the
// single-step routines include. The constant cancels in L_prev - L but not
// in the denominator 1 + |L| of the relative change.
//
// Two ways of working, selected by eps before the loop:
//  - stopping mode: the distances (and for vi the terms) go into the work
//    array w, so a degeneracy stop, which skips the E-step, leaves z holding
//    the probabilities from before the stopping iteration;
//  - the other mode never stops for degeneracy and works in place in z.
// The loop control (counter, relative change, stops, write-back of tol and
// maxi) is the shared EM frame; a degeneracy stop in the first iteration
// leaves tol at its clamped entry value.
#include "spherical/kernel.h"
#include "zor.h"

namespace {

using zor::Noise;
using zor::ZeroEps;
using zor::spherical::Divisor;
using zor::spherical::EpsEntry;
using zor::spherical::Model;
using zor::spherical::Variant;
using zor::Space;

// meei_ clamps eps at 0 and writes it back; eps = 0 then neither stops nor
// floors. eps out: the last variance.
constexpr Variant kMeei = Variant(Model::ei, Noise::without).with(EpsEntry::clamped);
// menei_ stops at eps = 0 too; eps < 0 floors the variance itself, and the
// floored variance is what eps returns. Divides by p times the Gaussian
// weight.
constexpr Variant kMenei =
    Variant(Model::ei, Noise::with).with(ZeroEps::checks).with(Divisor::gaussian_weight);
// vi: eps <= 0 floors the densities; eps out the smallest unfloored variance.
constexpr Variant kMevi{Model::vi, Noise::without};
constexpr Variant kMenvi{Model::vi, Noise::with};

// In log space (the terms as logarithms, each row shifted by its largest
// before the exponentials are summed), each as its plain sibling above.
constexpr Variant kLmeei =
    Variant(Model::ei, Noise::without).with(EpsEntry::clamped).with(Space::log);
constexpr Variant kLmenei = Variant(Model::ei, Noise::with)
                                .with(ZeroEps::checks)
                                .with(Divisor::gaussian_weight)
                                .with(Space::log);
constexpr Variant kLmevi = Variant(Model::vi, Noise::without).with(Space::log);
constexpr Variant kLmenvi = Variant(Model::vi, Noise::with).with(Space::log);

}  // namespace

// meei_: EM for ei, one variance for all G components.
//   x (n by p) in; z (n by G) in: starting probabilities, out: those of the
//   last completed E-step; G in-out (|G| stored); eps in: floor, clamped at
//   0 and written back, out: sigsq of the last M-step; tol in: tolerance,
//   clamped at 0 and written back, out: last relative change; maxi in:
//   iteration limit, out: iterations performed; w (n by G) work, used only
//   when eps > 0; mu (p) out: mean of component G of the last M-step; pro
//   (G) out when G >= 0: proportions of the last M-step.
//   maxi < 1: returns at once, nothing written. eps > 0: stops, before the
//   E-step, when sigsq <= eps (z then as before that iteration); eps = 0: no
//   test and no floor.
//   Differs from menei_: clamps eps, and eps = 0 selects the mode without a
//   test; divides by n p.
void meei_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
           double* tol, int* maxi, double* w, double* mu, double* pro) noexcept {
  zor::spherical::store_em_eps(
      zor::spherical::em<kMeei>(zor::matrix(x, *n, *p), z, G, eps, tol, maxi, w, mu, pro, 0.0),
      eps);
}

// menei_: EM for ei with a uniform noise component of density Vinv.
//   As meei_ with z n by G+1 and these differences. eps >= 0 (a NaN counts
//   as 0): stopping mode, stop when sigsq <= eps, also for eps = 0. eps < 0:
//   eps := -eps written back; sigsq := max(sigsq, eps) before each E-step,
//   never stops. sigsq = sum W_k / (p S), S the total Gaussian weight. Noise
//   term each iteration: mean of column G+1 as the previous E-step left it,
//   times Vinv (Vinv when G < 0); the noise proportion is never stored.
//   eps out: sigsq of the last M-step after the floor.
//   Differs from meei_: eps is not clamped, eps = 0 is a stopping bound, and
//   the floor mode uses |eps|.
void menei_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
            double* tol, int* maxi, double* w, double* mu, double* pro,
            const double* Vinv) noexcept {
  zor::spherical::store_em_eps(
      zor::spherical::em<kMenei>(zor::matrix(x, *n, *p), z, G, eps, tol, maxi, w, mu, pro, *Vinv),
      eps);
}

// mevi_: EM for vi, a variance per component.
//   Arguments as meei_ without pro (the proportions s_k / n are used inside
//   each iteration only). eps > 0: stopping mode in w: component k's terms
//   are formed only when sigsq(k) > eps, and the loop stops before the E-step
//   when the smallest sigsq(k) of the iteration is <= eps. eps <= 0 (a NaN
//   counts as 0): eps := -eps written back, densities use max(sigsq(k),
//   eps), never stops; works in z. eps out: the smallest sigsq(k) of the
//   last M-step, unfloored.
//   Differs from menvi_: no noise column.
void mevi_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
           double* tol, int* maxi, double* w, double* mu) noexcept {
  zor::spherical::store_em_eps(
      zor::spherical::em<kMevi>(zor::matrix(x, *n, *p), z, G, eps, tol, maxi, w, mu, nullptr, 0.0),
      eps);
}

// menvi_: EM for vi with a uniform noise component of density Vinv.
//   As mevi_ with z n by G+1; the noise term of each iteration (mean of
//   column G+1 as the previous E-step left it, times Vinv; Vinv when G < 0)
//   is stored in z(i,G+1) before the row is summed and normalised.
//   Differs from mevi_: the noise column.
void menvi_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
            double* tol, int* maxi, double* w, double* mu, const double* Vinv) noexcept {
  zor::spherical::store_em_eps(zor::spherical::em<kMenvi>(zor::matrix(x, *n, *p), z, G, eps, tol,
                                                          maxi, w, mu, nullptr, *Vinv),
                               eps);
}

// lmeei_: meei_ with its E-steps in log space.
//   Differs from meei_: the E-steps' arithmetic, as lesei_.
void lmeei_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
            double* tol, int* maxi, double* w, double* mu, double* pro) noexcept {
  zor::spherical::store_em_eps(
      zor::spherical::em<kLmeei>(zor::matrix(x, *n, *p), z, G, eps, tol, maxi, w, mu, pro, 0.0),
      eps);
}

// lmenei_: menei_ with its E-steps in log space.
//   Differs from menei_: the E-steps' arithmetic, as lesei_.
void lmenei_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
             double* tol, int* maxi, double* w, double* mu, double* pro,
             const double* Vinv) noexcept {
  zor::spherical::store_em_eps(
      zor::spherical::em<kLmenei>(zor::matrix(x, *n, *p), z, G, eps, tol, maxi, w, mu, pro, *Vinv),
      eps);
}

// lmevi_: mevi_ with its E-steps in log space (in the stopping mode w holds
//   log-terms).
//   Differs from mevi_: the E-steps' arithmetic, as lesei_.
void lmevi_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
            double* tol, int* maxi, double* w, double* mu) noexcept {
  zor::spherical::store_em_eps(
      zor::spherical::em<kLmevi>(zor::matrix(x, *n, *p), z, G, eps, tol, maxi, w, mu, nullptr, 0.0),
      eps);
}

// lmenvi_: menvi_ with its E-steps in log space.
//   Differs from menvi_: the E-steps' arithmetic, as lesei_.
void lmenvi_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
             double* tol, int* maxi, double* w, double* mu, const double* Vinv) noexcept {
  zor::spherical::store_em_eps(zor::spherical::em<kLmenvi>(zor::matrix(x, *n, *p), z, G, eps, tol,
                                                           maxi, w, mu, nullptr, *Vinv),
                               eps);
}
