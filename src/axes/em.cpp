// EM for the principal-axes models: the M-step and E-step of the
// single-step routines, iteration after iteration, from the conditional
// probabilities the caller supplies in z.
//
// Each iteration estimates the parameters into mu, scale, shape, O and pro
// without touching z, so a stop (a measure at or below its bound, an empty
// component, an undecomposed scatter) leaves z holding the probabilities of
// the last completed E-step. Every M-step after the first starts its inner
// passes from the previous M-step's orientation (and vee's shape). L is the
// plain sum of log row totals: with equal proportions it omits the constant
// -n log G (or -n log(G+1)) of the single-step routines, as the diagonal EM
// does. The loop control is the shared EM frame; a stop in the first
// iteration leaves tol at its clamped entry value.
#include "axes/kernel.h"
#include "zor.h"

namespace {

using zor::Noise;
using zor::Space;
using zor::axes::Model;
using zor::axes::Variant;

constexpr Variant kMeeve{Model::eve, Noise::without};
constexpr Variant kMevee{Model::vee, Noise::without};
constexpr Variant kMevve{Model::vve, Noise::without};
constexpr Variant kMeevv{Model::evv, Noise::without};
constexpr Variant kMeneve{Model::eve, Noise::with};
constexpr Variant kMenvee{Model::vee, Noise::with};
constexpr Variant kMenvve{Model::vve, Noise::with};
constexpr Variant kMenevv{Model::evv, Noise::with};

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

template <const Variant& v>
void em(const double* x, double* z, int n, int p, int* G, double* eps, double* tol, int* maxi,
        double* w, double* mu, double* scale, double* shape, double* O, double* pro,
        double vinv) {
  zor::axes::Measures measures;
  zor::axes::store_em_eps(zor::axes::em<v>(zor::matrix(x, n, p), z, G, eps, tol, maxi, w,
                                           {mu, scale, shape, O}, pro, vinv, measures),
                          measures, eps);
}

}  // namespace

// meeve_: EM for eve.
//   x (n by p) in; z (n by G) in: starting probabilities, out: those of the
//   last completed E-step; G in-out (|G| stored; G < 0 equal proportions);
//   eps (2) in: bounds on the smallest volume and shape ratio (each clamped
//   at 0; a measure at or below its bound stops before that iteration's
//   E-step), out: the last M-step's measures (eps(1) = -BIG after an
//   undecomposed scatter, both 0 after an empty component); tol (2), maxi
//   (2): EM and inner passes as mevei_'s (tol(2) clamped at 0, not written
//   back on entry; out tol(2) the largest final pass err over the M-steps,
//   BIG when an M-step made no pass, maxi(2) the most passes in one
//   M-step); w: work as mseve_'s; mu, scale, shape, O, pro (G: n_k / n) out:
//   the last M-step's.
//   Differs from mevei_: the orientation; eps two bounds and no floor mode;
//   a work array; the inner passes start from the previous M-step's axes.
void meeve_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
            double* tol, int* maxi, double* w, double* mu, double* scale, double* shape,
            double* O, double* pro) noexcept {
  em<kMeeve>(x, z, *n, *p, G, eps, tol, maxi, w, mu, scale, shape, O, pro, 0.0);
}

// mevee_: EM for vee; as meeve_.
void mevee_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
            double* tol, int* maxi, double* w, double* mu, double* scale, double* shape,
            double* O, double* pro) noexcept {
  em<kMevee>(x, z, *n, *p, G, eps, tol, maxi, w, mu, scale, shape, O, pro, 0.0);
}

// mevve_: EM for vve; as meeve_.
void mevve_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
            double* tol, int* maxi, double* w, double* mu, double* scale, double* shape,
            double* O, double* pro) noexcept {
  em<kMevve>(x, z, *n, *p, G, eps, tol, maxi, w, mu, scale, shape, O, pro, 0.0);
}

// meevv_: EM for evv; as meeve_ with tol and maxi of one entry each (no
// inner passes).
void meevv_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
            double* tol, int* maxi, double* w, double* mu, double* scale, double* shape,
            double* O, double* pro) noexcept {
  em<kMeevv>(x, z, *n, *p, G, eps, tol, maxi, w, mu, scale, shape, O, pro, 0.0);
}

// meneve_: EM for eve with a uniform noise component of density Vinv.
//   As meeve_ with z n by G+1 and pro (G+1): pro(G+1) out the noise
//   proportion the last M-step used (the mean of column G+1 before it).
//   Differs from meeve_: the noise column.
void meneve_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
             double* tol, int* maxi, double* w, double* mu, double* scale, double* shape,
             double* O, double* pro, const double* Vinv) noexcept {
  em<kMeneve>(x, z, *n, *p, G, eps, tol, maxi, w, mu, scale, shape, O, pro, *Vinv);
}

// menvee_: EM for vee with noise; as meneve_.
void menvee_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
             double* tol, int* maxi, double* w, double* mu, double* scale, double* shape,
             double* O, double* pro, const double* Vinv) noexcept {
  em<kMenvee>(x, z, *n, *p, G, eps, tol, maxi, w, mu, scale, shape, O, pro, *Vinv);
}

// menvve_: EM for vve with noise; as meneve_.
void menvve_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
             double* tol, int* maxi, double* w, double* mu, double* scale, double* shape,
             double* O, double* pro, const double* Vinv) noexcept {
  em<kMenvve>(x, z, *n, *p, G, eps, tol, maxi, w, mu, scale, shape, O, pro, *Vinv);
}

// menevv_: EM for evv with noise; as meneve_.
void menevv_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
             double* tol, int* maxi, double* w, double* mu, double* scale, double* shape,
             double* O, double* pro, const double* Vinv) noexcept {
  em<kMenevv>(x, z, *n, *p, G, eps, tol, maxi, w, mu, scale, shape, O, pro, *Vinv);
}

// lmeeve_: meeve_ with its E-steps in log space.
//   Differs from meeve_: the E-steps' arithmetic, as leseve_.
void lmeeve_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
             double* tol, int* maxi, double* w, double* mu, double* scale, double* shape,
             double* O, double* pro) noexcept {
  em<kLogEve>(x, z, *n, *p, G, eps, tol, maxi, w, mu, scale, shape, O, pro, 0.0);
}

// lmevee_: mevee_ with its E-steps in log space.
//   Differs from mevee_: the E-steps' arithmetic, as lesvee_.
void lmevee_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
             double* tol, int* maxi, double* w, double* mu, double* scale, double* shape,
             double* O, double* pro) noexcept {
  em<kLogVee>(x, z, *n, *p, G, eps, tol, maxi, w, mu, scale, shape, O, pro, 0.0);
}

// lmevve_: mevve_ with its E-steps in log space.
//   Differs from mevve_: the E-steps' arithmetic, as lesvve_.
void lmevve_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
             double* tol, int* maxi, double* w, double* mu, double* scale, double* shape,
             double* O, double* pro) noexcept {
  em<kLogVve>(x, z, *n, *p, G, eps, tol, maxi, w, mu, scale, shape, O, pro, 0.0);
}

// lmeevv_: meevv_ with its E-steps in log space.
//   Differs from meevv_: the E-steps' arithmetic, as lesevv_.
void lmeevv_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
             double* tol, int* maxi, double* w, double* mu, double* scale, double* shape,
             double* O, double* pro) noexcept {
  em<kLogEvv>(x, z, *n, *p, G, eps, tol, maxi, w, mu, scale, shape, O, pro, 0.0);
}

// lmeneve_: meneve_ with its E-steps in log space.
//   Differs from meneve_: the E-steps' arithmetic, as lesneve_.
void lmeneve_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
              double* tol, int* maxi, double* w, double* mu, double* scale, double* shape,
              double* O, double* pro, const double* Vinv) noexcept {
  em<kLogNoiseEve>(x, z, *n, *p, G, eps, tol, maxi, w, mu, scale, shape, O, pro, *Vinv);
}

// lmenvee_: menvee_ with its E-steps in log space.
//   Differs from menvee_: the E-steps' arithmetic, as lesnvee_.
void lmenvee_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
              double* tol, int* maxi, double* w, double* mu, double* scale, double* shape,
              double* O, double* pro, const double* Vinv) noexcept {
  em<kLogNoiseVee>(x, z, *n, *p, G, eps, tol, maxi, w, mu, scale, shape, O, pro, *Vinv);
}

// lmenvve_: menvve_ with its E-steps in log space.
//   Differs from menvve_: the E-steps' arithmetic, as lesnvve_.
void lmenvve_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
              double* tol, int* maxi, double* w, double* mu, double* scale, double* shape,
              double* O, double* pro, const double* Vinv) noexcept {
  em<kLogNoiseVve>(x, z, *n, *p, G, eps, tol, maxi, w, mu, scale, shape, O, pro, *Vinv);
}

// lmenevv_: menevv_ with its E-steps in log space.
//   Differs from menevv_: the E-steps' arithmetic, as lesnevv_.
void lmenevv_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
              double* tol, int* maxi, double* w, double* mu, double* scale, double* shape,
              double* O, double* pro, const double* Vinv) noexcept {
  em<kLogNoiseEvv>(x, z, *n, *p, G, eps, tol, maxi, w, mu, scale, shape, O, pro, *Vinv);
}
