// E-steps of the principal-axes models eve, vee, vve, evv: conditional
// probabilities z and the log-likelihood from means, volumes, shapes,
// orientations and proportions.
//
// The models share one arithmetic: the variances on the axes are
// scale(k) shape(j,k), as each M-step returns them. eve, vee and vve rotate
// the data once by the common orientation (slice 1 of O, the only one they
// read); evv rotates by each component's slice.
#include "axes/kernel.h"
#include "zor.h"

namespace {

using zor::Noise;
using zor::Space;
using zor::axes::Model;
using zor::axes::Variant;

constexpr Variant kEseve{Model::eve, Noise::without};
constexpr Variant kEsvee{Model::vee, Noise::without};
constexpr Variant kEsvve{Model::vve, Noise::without};
constexpr Variant kEsevv{Model::evv, Noise::without};
constexpr Variant kEsneve{Model::eve, Noise::with};
constexpr Variant kEsnvee{Model::vee, Noise::with};
constexpr Variant kEsnvve{Model::vve, Noise::with};
constexpr Variant kEsnevv{Model::evv, Noise::with};

// In log space (the terms as logarithms, each row shifted by its largest
// before the exponentials are summed), each as its plain sibling above.
constexpr Variant kLogEve{Model::eve, Noise::without, Space::log};
constexpr Variant kLogVee{Model::vee, Noise::without, Space::log};
constexpr Variant kLogVve{Model::vve, Noise::without, Space::log};
constexpr Variant kLogEvv{Model::evv, Noise::without, Space::log};
constexpr Variant kLogNoiseEve{Model::eve, Noise::with, Space::log};
constexpr Variant kLogNoiseVee{Model::vee, Noise::with, Space::log};
constexpr Variant kLogNoiseVve{Model::vve, Noise::with, Space::log};
constexpr Variant kLogNoiseEvv{Model::evv, Noise::with, Space::log};

// hood in: the variance floor (negative or NaN read as 0); out: the
// log-likelihood or BIG.
template <const Variant& v>
void estep(const double* x, const double* mu, const double* scale, const double* shape,
           const double* O, const double* pro, int n, int p, int* G, double* z, double* hood,
           double vinv) {
  const double floor = zor::clamped_at_zero(*hood);
  const auto outcome = zor::axes::estep<v>(zor::matrix(x, n, p), mu, scale, shape, O,
                                                     pro, G, z, floor, vinv);
  *hood = zor::axes::hood_of(outcome);
}

}  // namespace

// eseve_: E-step of eve.
//   x (n by p), mu (p by G), scale (G), shape (p by G), O (p by p by G), pro
//   (G) in; G in-out (|G| stored first, G < 0: equal proportions, pro not
//   read); z (n by G) out: probabilities; hood in: floor, out:
//   log-likelihood, or BIG when some variance scale(k) shape(j,k) <= floor
//   (z untouched then). Reads slice 1 of O only.
//   Differs from eseei_: the data rotated onto the common axes first.
void eseve_(const double* x, const double* mu, const double* scale, const double* shape,
            const double* O, const double* pro, const int* n, const int* p, int* G, double* z,
            double* hood) noexcept {
  estep<kEseve>(x, mu, scale, shape, O, pro, *n, *p, G, z, hood, 0.0);
}

// esvee_: E-step of vee; as eseve_.
void esvee_(const double* x, const double* mu, const double* scale, const double* shape,
            const double* O, const double* pro, const int* n, const int* p, int* G, double* z,
            double* hood) noexcept {
  estep<kEsvee>(x, mu, scale, shape, O, pro, *n, *p, G, z, hood, 0.0);
}

// esvve_: E-step of vve; as eseve_.
void esvve_(const double* x, const double* mu, const double* scale, const double* shape,
            const double* O, const double* pro, const int* n, const int* p, int* G, double* z,
            double* hood) noexcept {
  estep<kEsvve>(x, mu, scale, shape, O, pro, *n, *p, G, z, hood, 0.0);
}

// esevv_: E-step of evv; as eseve_ with every slice of O read.
//   Differs from eseve_: each component's rows rotated by its own slice.
void esevv_(const double* x, const double* mu, const double* scale, const double* shape,
            const double* O, const double* pro, const int* n, const int* p, int* G, double* z,
            double* hood) noexcept {
  estep<kEsevv>(x, mu, scale, shape, O, pro, *n, *p, G, z, hood, 0.0);
}

// esneve_: E-step of eve with a uniform noise component of density Vinv.
//   As eseve_ with z n by G+1 and pro (G+1): column G+1 gets the noise
//   probabilities, from the term Vinv pro(G+1) (Vinv with equal proportions).
//   Differs from eseve_: the noise column.
void esneve_(const double* x, const double* mu, const double* scale, const double* shape,
             const double* O, const double* pro, const int* n, const int* p, int* G, double* z,
             double* hood,
             const double* Vinv) noexcept {
  estep<kEsneve>(x, mu, scale, shape, O, pro, *n, *p, G, z, hood, *Vinv);
}

// esnvee_: E-step of vee with noise; as esneve_.
void esnvee_(const double* x, const double* mu, const double* scale, const double* shape,
             const double* O, const double* pro, const int* n, const int* p, int* G, double* z,
             double* hood,
             const double* Vinv) noexcept {
  estep<kEsnvee>(x, mu, scale, shape, O, pro, *n, *p, G, z, hood, *Vinv);
}

// esnvve_: E-step of vve with noise; as esneve_.
void esnvve_(const double* x, const double* mu, const double* scale, const double* shape,
             const double* O, const double* pro, const int* n, const int* p, int* G, double* z,
             double* hood,
             const double* Vinv) noexcept {
  estep<kEsnvve>(x, mu, scale, shape, O, pro, *n, *p, G, z, hood, *Vinv);
}

// esnevv_: E-step of evv with noise; as esneve_.
void esnevv_(const double* x, const double* mu, const double* scale, const double* shape,
             const double* O, const double* pro, const int* n, const int* p, int* G, double* z,
             double* hood,
             const double* Vinv) noexcept {
  estep<kEsnevv>(x, mu, scale, shape, O, pro, *n, *p, G, z, hood, *Vinv);
}

// leseve_: eseve_ in log space.
//   Differs from eseve_: the terms as logarithms, each row shifted by its
//   largest (z and hood agree to rounding where eseve_'s do not underflow).
void leseve_(const double* x, const double* mu, const double* scale, const double* shape,
             const double* O, const double* pro, const int* n, const int* p, int* G, double* z,
             double* hood) noexcept {
  estep<kLogEve>(x, mu, scale, shape, O, pro, *n, *p, G, z, hood, 0.0);
}

// lesvee_: esvee_ in log space.
//   Differs from esvee_: the terms as logarithms, each row shifted by its
//   largest (z and hood agree to rounding where esvee_'s do not underflow).
void lesvee_(const double* x, const double* mu, const double* scale, const double* shape,
             const double* O, const double* pro, const int* n, const int* p, int* G, double* z,
             double* hood) noexcept {
  estep<kLogVee>(x, mu, scale, shape, O, pro, *n, *p, G, z, hood, 0.0);
}

// lesvve_: esvve_ in log space.
//   Differs from esvve_: the terms as logarithms, each row shifted by its
//   largest (z and hood agree to rounding where esvve_'s do not underflow).
void lesvve_(const double* x, const double* mu, const double* scale, const double* shape,
             const double* O, const double* pro, const int* n, const int* p, int* G, double* z,
             double* hood) noexcept {
  estep<kLogVve>(x, mu, scale, shape, O, pro, *n, *p, G, z, hood, 0.0);
}

// lesevv_: esevv_ in log space.
//   Differs from esevv_: the terms as logarithms, each row shifted by its
//   largest (z and hood agree to rounding where esevv_'s do not underflow).
void lesevv_(const double* x, const double* mu, const double* scale, const double* shape,
             const double* O, const double* pro, const int* n, const int* p, int* G, double* z,
             double* hood) noexcept {
  estep<kLogEvv>(x, mu, scale, shape, O, pro, *n, *p, G, z, hood, 0.0);
}

// lesneve_: esneve_ in log space (log Vinv pro(G+1) takes part in each
//   row's largest).
//   Differs from esneve_: the arithmetic, as leseve_.
void lesneve_(const double* x, const double* mu, const double* scale, const double* shape,
              const double* O, const double* pro, const int* n, const int* p, int* G, double* z,
              double* hood,
              const double* Vinv) noexcept {
  estep<kLogNoiseEve>(x, mu, scale, shape, O, pro, *n, *p, G, z, hood, *Vinv);
}

// lesnvee_: esnvee_ in log space (log Vinv pro(G+1) takes part in each
//   row's largest).
//   Differs from esnvee_: the arithmetic, as lesvee_.
void lesnvee_(const double* x, const double* mu, const double* scale, const double* shape,
              const double* O, const double* pro, const int* n, const int* p, int* G, double* z,
              double* hood,
              const double* Vinv) noexcept {
  estep<kLogNoiseVee>(x, mu, scale, shape, O, pro, *n, *p, G, z, hood, *Vinv);
}

// lesnvve_: esnvve_ in log space (log Vinv pro(G+1) takes part in each
//   row's largest).
//   Differs from esnvve_: the arithmetic, as lesvve_.
void lesnvve_(const double* x, const double* mu, const double* scale, const double* shape,
              const double* O, const double* pro, const int* n, const int* p, int* G, double* z,
              double* hood,
              const double* Vinv) noexcept {
  estep<kLogNoiseVve>(x, mu, scale, shape, O, pro, *n, *p, G, z, hood, *Vinv);
}

// lesnevv_: esnevv_ in log space (log Vinv pro(G+1) takes part in each
//   row's largest).
//   Differs from esnevv_: the arithmetic, as lesevv_.
void lesnevv_(const double* x, const double* mu, const double* scale, const double* shape,
              const double* O, const double* pro, const int* n, const int* p, int* G, double* z,
              double* hood,
              const double* Vinv) noexcept {
  estep<kLogNoiseEvv>(x, mu, scale, shape, O, pro, *n, *p, G, z, hood, *Vinv);
}
