// E-steps of the diagonal models: conditional probabilities z and the
// log-likelihood from means, diagonal variances and proportions.
//
// The four models share one arithmetic here: an E-step sees only the
// variances sigsq (p by G), in which each M-step returns its constraint
// already applied. Each model still has its entry point, so a caller passes
// an M-step's results to the E-step of the same name.
#include "diagonal/kernel.h"
#include "zor.h"

namespace {

using zor::Noise;
using zor::diagonal::Model;
using zor::diagonal::Variant;
using zor::Space;

constexpr Variant kEseei{Model::eei, Noise::without};
constexpr Variant kEsvei{Model::vei, Noise::without};
constexpr Variant kEsevi{Model::evi, Noise::without};
constexpr Variant kEsvvi{Model::vvi, Noise::without};
constexpr Variant kEsneei{Model::eei, Noise::with};
constexpr Variant kEsnvei{Model::vei, Noise::with};
constexpr Variant kEsnevi{Model::evi, Noise::with};
constexpr Variant kEsnvvi{Model::vvi, Noise::with};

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

// hood in: the floor (negative or NaN read as 0); out: the log-likelihood
// or BIG.
template <const Variant& v>
void estep(const double* x, const double* mu, const double* sigsq, const double* pro, int n,
           int p, int* G, double* z, double* hood, double vinv) {
  const double floor = zor::clamped_at_zero(*hood);
  const auto outcome =
      zor::diagonal::estep<v>(zor::matrix(x, n, p), mu, sigsq, pro, G, z, floor, vinv);
  *hood = zor::diagonal::hood_of(outcome);
}

}  // namespace

// eseei_: E-step of eei.
//   x (n by p), mu (p by G), sigsq (p by G), pro (G) in; G in-out (|G|
//   stored first, G < 0: equal proportions, pro not read); z (n by G) out:
//   probabilities; hood in: floor, out: log-likelihood, or BIG when some
//   sigsq(j,k) <= floor (z untouched then).
//   Differs from esvi_: every variance is tested before any column of z is
//   written, so a failure leaves z as it was.
void eseei_(const double* x, const double* mu, const double* sigsq, const double* pro,
            const int* n, const int* p, int* G, double* z, double* hood) noexcept {
  estep<kEseei>(x, mu, sigsq, pro, *n, *p, G, z, hood, 0.0);
}

// esvei_: E-step of vei; as eseei_.
void esvei_(const double* x, const double* mu, const double* sigsq, const double* pro,
            const int* n, const int* p, int* G, double* z, double* hood) noexcept {
  estep<kEsvei>(x, mu, sigsq, pro, *n, *p, G, z, hood, 0.0);
}

// esevi_: E-step of evi; as eseei_.
void esevi_(const double* x, const double* mu, const double* sigsq, const double* pro,
            const int* n, const int* p, int* G, double* z, double* hood) noexcept {
  estep<kEsevi>(x, mu, sigsq, pro, *n, *p, G, z, hood, 0.0);
}

// esvvi_: E-step of vvi; as eseei_.
void esvvi_(const double* x, const double* mu, const double* sigsq, const double* pro,
            const int* n, const int* p, int* G, double* z, double* hood) noexcept {
  estep<kEsvvi>(x, mu, sigsq, pro, *n, *p, G, z, hood, 0.0);
}

// esneei_: E-step of eei with a uniform noise component of density Vinv.
//   As eseei_ with z n by G+1 and pro (G+1): column G+1 gets the noise
//   probabilities, from the term Vinv pro(G+1) (Vinv with equal proportions).
//   Differs from eseei_: the noise column.
void esneei_(const double* x, const double* mu, const double* sigsq, const double* pro,
             const int* n, const int* p, int* G, double* z, double* hood,
             const double* Vinv) noexcept {
  estep<kEsneei>(x, mu, sigsq, pro, *n, *p, G, z, hood, *Vinv);
}

// esnvei_: E-step of vei with noise; as esneei_.
void esnvei_(const double* x, const double* mu, const double* sigsq, const double* pro,
             const int* n, const int* p, int* G, double* z, double* hood,
             const double* Vinv) noexcept {
  estep<kEsnvei>(x, mu, sigsq, pro, *n, *p, G, z, hood, *Vinv);
}

// esnevi_: E-step of evi with noise; as esneei_.
void esnevi_(const double* x, const double* mu, const double* sigsq, const double* pro,
             const int* n, const int* p, int* G, double* z, double* hood,
             const double* Vinv) noexcept {
  estep<kEsnevi>(x, mu, sigsq, pro, *n, *p, G, z, hood, *Vinv);
}

// esnvvi_: E-step of vvi with noise; as esneei_.
void esnvvi_(const double* x, const double* mu, const double* sigsq, const double* pro,
             const int* n, const int* p, int* G, double* z, double* hood,
             const double* Vinv) noexcept {
  estep<kEsnvvi>(x, mu, sigsq, pro, *n, *p, G, z, hood, *Vinv);
}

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
