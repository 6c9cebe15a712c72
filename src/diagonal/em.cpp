// EM for the diagonal models: the M-step and E-step of the single-step
// routines carried out inline, iteration after iteration, from the
// conditional probabilities the caller supplies in z.
//
// Each iteration estimates every mean into mu and every variance into sigsq
// without touching z, so a degeneracy stop (eps > 0, the smallest variance
// at or below eps) leaves z holding the probabilities of the last completed
// E-step and needs no work array. eps <= 0 never stops and floors the
// variances of the densities at -eps. L is the plain sum of log row totals:
// with equal proportions it omits the constant -n log G (or -n log(G+1))
// of the single-step routines, as the spherical EM does. The loop control is
// the shared EM frame; a stop in the first iteration leaves tol at its
// clamped entry value.
#include "diagonal/kernel.h"
#include "zor.h"

namespace {

using zor::Noise;
using zor::diagonal::Model;
using zor::diagonal::Variant;
using zor::Space;

constexpr Variant kMeeei{Model::eei, Noise::without};
constexpr Variant kMevei{Model::vei, Noise::without};
constexpr Variant kMeevi{Model::evi, Noise::without};
constexpr Variant kMevvi{Model::vvi, Noise::without};
constexpr Variant kMeneei{Model::eei, Noise::with};
constexpr Variant kMenvei{Model::vei, Noise::with};
constexpr Variant kMenevi{Model::evi, Noise::with};
constexpr Variant kMenvvi{Model::vvi, Noise::with};

// In log space (the terms as logarithms, each row shifted by its largest
// before the exponentials are summed), each as its plain sibling above.
constexpr Variant kLogEei{Model::eei, Noise::without, Space::log};
constexpr Variant kLogVei{Model::vei, Noise::without, Space::log};
constexpr Variant kLogEvi{Model::evi, Noise::without, Space::log};
constexpr Variant kLogVvi{Model::vvi, Noise::without, Space::log};
constexpr Variant kLogNoiseEei{Model::eei, Noise::with, Space::log};
constexpr Variant kLogNoiseVei{Model::vei, Noise::with, Space::log};
constexpr Variant kLogNoiseEvi{Model::evi, Noise::with, Space::log};
constexpr Variant kLogNoiseVvi{Model::vvi, Noise::with, Space::log};

}  // namespace

// meeei_: EM for eei.
//   x (n by p) in; z (n by G) in: starting probabilities, out: those of the
//   last completed E-step; G in-out (|G| stored; G < 0 equal proportions);
//   eps in: > 0 a stop, <= 0 (NaN: 0) a floor -eps written back; out: the
//   smallest variance of the last M-step, unfloored; tol in: tolerance,
//   clamped at 0, out: the last relative change; maxi in: iteration limit
//   (< 1: nothing written), out: iterations performed; mu, sigsq (p by G) and
//   pro (G: s_k / n) out: the last M-step's.
//   Differs from mevi_: no work array (z is not written before the stop
//   test); every mean, the variances and the proportions are returned.
void meeei_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
            double* tol, int* maxi, double* mu, double* sigsq, double* pro) noexcept {
  zor::diagonal::store_em_eps(
      zor::diagonal::em<kMeeei>(zor::matrix(x, *n, *p), z, G, eps, tol, maxi, mu, sigsq, pro, 0.0,
                                nullptr, nullptr),
      eps);
}

// meevi_: EM for evi; as meeei_.
void meevi_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
            double* tol, int* maxi, double* mu, double* sigsq, double* pro) noexcept {
  zor::diagonal::store_em_eps(
      zor::diagonal::em<kMeevi>(zor::matrix(x, *n, *p), z, G, eps, tol, maxi, mu, sigsq, pro, 0.0,
                                nullptr, nullptr),
      eps);
}

// mevvi_: EM for vvi; as meeei_.
void mevvi_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
            double* tol, int* maxi, double* mu, double* sigsq, double* pro) noexcept {
  zor::diagonal::store_em_eps(
      zor::diagonal::em<kMevvi>(zor::matrix(x, *n, *p), z, G, eps, tol, maxi, mu, sigsq, pro, 0.0,
                                nullptr, nullptr),
      eps);
}

// mevei_: EM for vei. As meeei_ with tol and maxi of two entries: tol(1),
//   maxi(1) as there; tol(2) the inner tolerance (clamped at 0, not written
//   back on entry), maxi(2) the inner pass limit; out tol(2) the largest
//   final pass err over the M-steps (BIG when an M-step made no pass),
//   maxi(2) the most passes in one M-step; scale (G), shape (p) out: the
//   last M-step's.
//   Differs from meeei_: the inner iteration of msvei_ in every M-step.
void mevei_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
            double* tol, int* maxi, double* scale, double* shape, double* mu, double* sigsq,
            double* pro) noexcept {
  zor::diagonal::store_em_eps(zor::diagonal::em<kMevei>(zor::matrix(x, *n, *p), z, G, eps, tol,
                                                        maxi, mu, sigsq, pro, 0.0, scale, shape),
                              eps);
}

// meneei_: EM for eei with a uniform noise component of density Vinv.
//   As meeei_ with z n by G+1 and pro (G+1): pro(G+1) out the noise
//   proportion the last M-step used (the mean of column G+1 before it).
//   Differs from meeei_: the noise column.
void meneei_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
             double* tol, int* maxi, double* mu, double* sigsq, double* pro,
             const double* Vinv) noexcept {
  zor::diagonal::store_em_eps(
      zor::diagonal::em<kMeneei>(zor::matrix(x, *n, *p), z, G, eps, tol, maxi, mu, sigsq, pro,
                                 *Vinv, nullptr, nullptr),
      eps);
}

// menevi_: EM for evi with noise; as meneei_.
void menevi_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
             double* tol, int* maxi, double* mu, double* sigsq, double* pro,
             const double* Vinv) noexcept {
  zor::diagonal::store_em_eps(
      zor::diagonal::em<kMenevi>(zor::matrix(x, *n, *p), z, G, eps, tol, maxi, mu, sigsq, pro,
                                 *Vinv, nullptr, nullptr),
      eps);
}

// menvvi_: EM for vvi with noise; as meneei_.
void menvvi_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
             double* tol, int* maxi, double* mu, double* sigsq, double* pro,
             const double* Vinv) noexcept {
  zor::diagonal::store_em_eps(
      zor::diagonal::em<kMenvvi>(zor::matrix(x, *n, *p), z, G, eps, tol, maxi, mu, sigsq, pro,
                                 *Vinv, nullptr, nullptr),
      eps);
}

// menvei_: EM for vei with noise; tol, maxi, scale, shape as mevei_, the
// rest as meneei_.
void menvei_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
             double* tol, int* maxi, double* scale, double* shape, double* mu, double* sigsq,
             double* pro, const double* Vinv) noexcept {
  zor::diagonal::store_em_eps(zor::diagonal::em<kMenvei>(zor::matrix(x, *n, *p), z, G, eps, tol,
                                                         maxi, mu, sigsq, pro, *Vinv, scale, shape),
                              eps);
}

// lmeeei_: meeei_ with its E-steps in log space.
//   Differs from meeei_: the E-steps' arithmetic, as leseei_.
void lmeeei_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
             double* tol, int* maxi, double* mu, double* sigsq, double* pro) noexcept {
  zor::diagonal::store_em_eps(
      zor::diagonal::em<kLogEei>(zor::matrix(x, *n, *p), z, G, eps, tol, maxi, mu, sigsq, pro, 0.0,
                                 nullptr, nullptr),
      eps);
}

// lmevei_: mevei_ with its E-steps in log space.
//   Differs from mevei_: the E-steps' arithmetic, as lesvei_.
void lmevei_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
             double* tol, int* maxi, double* scale, double* shape, double* mu, double* sigsq,
             double* pro) noexcept {
  zor::diagonal::store_em_eps(zor::diagonal::em<kLogVei>(zor::matrix(x, *n, *p), z, G, eps, tol,
                                                         maxi, mu, sigsq, pro, 0.0, scale, shape),
                              eps);
}

// lmeevi_: meevi_ with its E-steps in log space.
//   Differs from meevi_: the E-steps' arithmetic, as lesevi_.
void lmeevi_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
             double* tol, int* maxi, double* mu, double* sigsq, double* pro) noexcept {
  zor::diagonal::store_em_eps(
      zor::diagonal::em<kLogEvi>(zor::matrix(x, *n, *p), z, G, eps, tol, maxi, mu, sigsq, pro, 0.0,
                                 nullptr, nullptr),
      eps);
}

// lmevvi_: mevvi_ with its E-steps in log space.
//   Differs from mevvi_: the E-steps' arithmetic, as lesvvi_.
void lmevvi_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
             double* tol, int* maxi, double* mu, double* sigsq, double* pro) noexcept {
  zor::diagonal::store_em_eps(
      zor::diagonal::em<kLogVvi>(zor::matrix(x, *n, *p), z, G, eps, tol, maxi, mu, sigsq, pro, 0.0,
                                 nullptr, nullptr),
      eps);
}

// lmeneei_: meneei_ with its E-steps in log space.
//   Differs from meneei_: the E-steps' arithmetic, as leseei_.
void lmeneei_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
              double* tol, int* maxi, double* mu, double* sigsq, double* pro,
              const double* Vinv) noexcept {
  zor::diagonal::store_em_eps(
      zor::diagonal::em<kLogNoiseEei>(zor::matrix(x, *n, *p), z, G, eps, tol, maxi, mu, sigsq, pro,
                                      *Vinv, nullptr, nullptr),
      eps);
}

// lmenvei_: menvei_ with its E-steps in log space.
//   Differs from menvei_: the E-steps' arithmetic, as lesvei_.
void lmenvei_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
              double* tol, int* maxi, double* scale, double* shape, double* mu, double* sigsq,
              double* pro, const double* Vinv) noexcept {
  zor::diagonal::store_em_eps(
      zor::diagonal::em<kLogNoiseVei>(zor::matrix(x, *n, *p), z, G, eps, tol, maxi, mu, sigsq, pro,
                                      *Vinv, scale, shape),
      eps);
}

// lmenevi_: menevi_ with its E-steps in log space.
//   Differs from menevi_: the E-steps' arithmetic, as lesevi_.
void lmenevi_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
              double* tol, int* maxi, double* mu, double* sigsq, double* pro,
              const double* Vinv) noexcept {
  zor::diagonal::store_em_eps(
      zor::diagonal::em<kLogNoiseEvi>(zor::matrix(x, *n, *p), z, G, eps, tol, maxi, mu, sigsq, pro,
                                      *Vinv, nullptr, nullptr),
      eps);
}

// lmenvvi_: menvvi_ with its E-steps in log space.
//   Differs from menvvi_: the E-steps' arithmetic, as lesvvi_.
void lmenvvi_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
              double* tol, int* maxi, double* mu, double* sigsq, double* pro,
              const double* Vinv) noexcept {
  zor::diagonal::store_em_eps(
      zor::diagonal::em<kLogNoiseVvi>(zor::matrix(x, *n, *p), z, G, eps, tol, maxi, mu, sigsq, pro,
                                      *Vinv, nullptr, nullptr),
      eps);
}
