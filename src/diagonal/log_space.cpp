// The diagonal E-steps and EM in log space: the same routines as eseei_ ...
// menvei_ (same arguments, modes, failures and write-back), except that each
// term is kept as its logarithm
//   l(i,k) = -((q(i,k) + c_k) * 0.5) [+ log pro(k)]
// and each row is shifted by its largest l before the exponentials are
// summed (frame/mixture.h): a row far from every mean, or variances so small
// that the densities exceed the range of doubles, still give finite
// probabilities and a finite log-likelihood.
#include "diagonal/kernel.h"
#include "zor.h"

namespace {

using zor::Noise;
using zor::Space;
using zor::diagonal::Model;
using zor::diagonal::Variant;

// One table for the E-steps and the EM routines (the kernel tells them
// apart by the step, not by the variant), each as its plain sibling.
constexpr Variant kLogEei{Model::eei, Noise::without, Space::log};
constexpr Variant kLogVei{Model::vei, Noise::without, Space::log};
constexpr Variant kLogEvi{Model::evi, Noise::without, Space::log};
constexpr Variant kLogVvi{Model::vvi, Noise::without, Space::log};
constexpr Variant kLogNoiseEei{Model::eei, Noise::with, Space::log};
constexpr Variant kLogNoiseVei{Model::vei, Noise::with, Space::log};
constexpr Variant kLogNoiseEvi{Model::evi, Noise::with, Space::log};
constexpr Variant kLogNoiseVvi{Model::vvi, Noise::with, Space::log};

template <const Variant& v>
void estep(const double* x, const double* mu, const double* sigsq, const double* pro, int n,
           int p, int* G, double* z, double* hood, double vinv) {
  const double floor = zor::clamped_at_zero(*hood);
  const auto outcome =
      zor::diagonal::estep<v>(zor::matrix(x, n, p), mu, sigsq, pro, G, z, floor, vinv);
  *hood = zor::diagonal::hood_of(outcome, zor::big_value());
}

}  // namespace

// leseei_: eseei_ in log space.
//   Differs from eseei_: the terms as logarithms, each row shifted by its
//   largest (z and hood agree to rounding where eseei_'s do not underflow).
void leseei_(const double* x, const double* mu, const double* sigsq, const double* pro,
             const int* n, const int* p, int* G, double* z, double* hood) noexcept {
  estep<kLogEei>(x, mu, sigsq, pro, *n, *p, G, z, hood, 0.0);
}

// lesvei_: esvei_ in log space.
//   Differs from esvei_: the terms as logarithms, each row shifted by its
//   largest (z and hood agree to rounding where esvei_'s do not underflow).
void lesvei_(const double* x, const double* mu, const double* sigsq, const double* pro,
             const int* n, const int* p, int* G, double* z, double* hood) noexcept {
  estep<kLogVei>(x, mu, sigsq, pro, *n, *p, G, z, hood, 0.0);
}

// lesevi_: esevi_ in log space.
//   Differs from esevi_: the terms as logarithms, each row shifted by its
//   largest (z and hood agree to rounding where esevi_'s do not underflow).
void lesevi_(const double* x, const double* mu, const double* sigsq, const double* pro,
             const int* n, const int* p, int* G, double* z, double* hood) noexcept {
  estep<kLogEvi>(x, mu, sigsq, pro, *n, *p, G, z, hood, 0.0);
}

// lesvvi_: esvvi_ in log space.
//   Differs from esvvi_: the terms as logarithms, each row shifted by its
//   largest (z and hood agree to rounding where esvvi_'s do not underflow).
void lesvvi_(const double* x, const double* mu, const double* sigsq, const double* pro,
             const int* n, const int* p, int* G, double* z, double* hood) noexcept {
  estep<kLogVvi>(x, mu, sigsq, pro, *n, *p, G, z, hood, 0.0);
}

// lesneei_: esneei_ in log space (log Vinv pro(G+1) takes part in each
//   row's largest).
//   Differs from esneei_: the arithmetic, as leseei_.
void lesneei_(const double* x, const double* mu, const double* sigsq, const double* pro,
              const int* n, const int* p, int* G, double* z, double* hood,
              const double* Vinv) noexcept {
  estep<kLogNoiseEei>(x, mu, sigsq, pro, *n, *p, G, z, hood, *Vinv);
}

// lesnvei_: esnvei_ in log space (log Vinv pro(G+1) takes part in each
//   row's largest).
//   Differs from esnvei_: the arithmetic, as lesvei_.
void lesnvei_(const double* x, const double* mu, const double* sigsq, const double* pro,
              const int* n, const int* p, int* G, double* z, double* hood,
              const double* Vinv) noexcept {
  estep<kLogNoiseVei>(x, mu, sigsq, pro, *n, *p, G, z, hood, *Vinv);
}

// lesnevi_: esnevi_ in log space (log Vinv pro(G+1) takes part in each
//   row's largest).
//   Differs from esnevi_: the arithmetic, as lesevi_.
void lesnevi_(const double* x, const double* mu, const double* sigsq, const double* pro,
              const int* n, const int* p, int* G, double* z, double* hood,
              const double* Vinv) noexcept {
  estep<kLogNoiseEvi>(x, mu, sigsq, pro, *n, *p, G, z, hood, *Vinv);
}

// lesnvvi_: esnvvi_ in log space (log Vinv pro(G+1) takes part in each
//   row's largest).
//   Differs from esnvvi_: the arithmetic, as lesvvi_.
void lesnvvi_(const double* x, const double* mu, const double* sigsq, const double* pro,
              const int* n, const int* p, int* G, double* z, double* hood,
              const double* Vinv) noexcept {
  estep<kLogNoiseVvi>(x, mu, sigsq, pro, *n, *p, G, z, hood, *Vinv);
}

// lmeeei_: meeei_ with its E-steps in log space.
//   Differs from meeei_: the E-steps' arithmetic, as leseei_.
void lmeeei_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
             double* tol, int* maxi, double* mu, double* sigsq, double* pro) noexcept {
  zor::diagonal::em<kLogEei>(zor::matrix(x, *n, *p), z, G, eps, tol, maxi, mu, sigsq, pro, 0.0,
                          nullptr, nullptr);
}

// lmevei_: mevei_ with its E-steps in log space.
//   Differs from mevei_: the E-steps' arithmetic, as lesvei_.
void lmevei_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
             double* tol, int* maxi, double* scale, double* shape, double* mu, double* sigsq,
             double* pro) noexcept {
  zor::diagonal::em<kLogVei>(zor::matrix(x, *n, *p), z, G, eps, tol, maxi, mu, sigsq, pro, 0.0,
                          scale, shape);
}

// lmeevi_: meevi_ with its E-steps in log space.
//   Differs from meevi_: the E-steps' arithmetic, as lesevi_.
void lmeevi_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
             double* tol, int* maxi, double* mu, double* sigsq, double* pro) noexcept {
  zor::diagonal::em<kLogEvi>(zor::matrix(x, *n, *p), z, G, eps, tol, maxi, mu, sigsq, pro, 0.0,
                          nullptr, nullptr);
}

// lmevvi_: mevvi_ with its E-steps in log space.
//   Differs from mevvi_: the E-steps' arithmetic, as lesvvi_.
void lmevvi_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
             double* tol, int* maxi, double* mu, double* sigsq, double* pro) noexcept {
  zor::diagonal::em<kLogVvi>(zor::matrix(x, *n, *p), z, G, eps, tol, maxi, mu, sigsq, pro, 0.0,
                          nullptr, nullptr);
}

// lmeneei_: meneei_ with its E-steps in log space.
//   Differs from meneei_: the E-steps' arithmetic, as leseei_.
void lmeneei_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
              double* tol, int* maxi, double* mu, double* sigsq, double* pro,
              const double* Vinv) noexcept {
  zor::diagonal::em<kLogNoiseEei>(zor::matrix(x, *n, *p), z, G, eps, tol, maxi, mu, sigsq, pro,
                          *Vinv, nullptr, nullptr);
}

// lmenvei_: menvei_ with its E-steps in log space.
//   Differs from menvei_: the E-steps' arithmetic, as lesvei_.
void lmenvei_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
              double* tol, int* maxi, double* scale, double* shape, double* mu, double* sigsq,
              double* pro, const double* Vinv) noexcept {
  zor::diagonal::em<kLogNoiseVei>(zor::matrix(x, *n, *p), z, G, eps, tol, maxi, mu, sigsq, pro,
                          *Vinv, scale, shape);
}

// lmenevi_: menevi_ with its E-steps in log space.
//   Differs from menevi_: the E-steps' arithmetic, as lesevi_.
void lmenevi_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
              double* tol, int* maxi, double* mu, double* sigsq, double* pro,
              const double* Vinv) noexcept {
  zor::diagonal::em<kLogNoiseEvi>(zor::matrix(x, *n, *p), z, G, eps, tol, maxi, mu, sigsq, pro,
                          *Vinv, nullptr, nullptr);
}

// lmenvvi_: menvvi_ with its E-steps in log space.
//   Differs from menvvi_: the E-steps' arithmetic, as lesvvi_.
void lmenvvi_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
              double* tol, int* maxi, double* mu, double* sigsq, double* pro,
              const double* Vinv) noexcept {
  zor::diagonal::em<kLogNoiseVvi>(zor::matrix(x, *n, *p), z, G, eps, tol, maxi, mu, sigsq, pro,
                          *Vinv, nullptr, nullptr);
}
