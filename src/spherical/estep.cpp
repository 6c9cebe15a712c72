// E-steps of the spherical models: conditional probabilities z and the
// log-likelihood from means, variances and proportions.
//
// Term of observation i and component k:
//   t(i,k) = [pro(k) *] exp(-(d(i,k) / sigsq_k + p (log sigsq_k + L2PI)) / 2),
// d(i,k) the squared distance of row i to mean k. Row totals are plain sums
// of the terms (no exponent shifting), so a row far from every mean
// underflows and gives log(0) = -inf, as callers of this library expect.
#include "spherical/kernel.h"
#include "zor.h"

namespace {

using zor::Noise;
using zor::spherical::AtFloor;
using zor::spherical::Model;
using zor::spherical::Variant;
using zor::Space;

constexpr Variant kEsei{Model::ei, Noise::without};
// esnei_ passes a variance equal to the floor.
constexpr Variant kEsnei = Variant(Model::ei, Noise::with).with(AtFloor::passes);
constexpr Variant kEsvi{Model::vi, Noise::without};
constexpr Variant kEsnvi{Model::vi, Noise::with};

// In log space (the terms as logarithms, each row shifted by its largest
// before the exponentials are summed), each as its plain sibling above.
constexpr Variant kLesei = Variant(Model::ei, Noise::without).with(Space::log);
constexpr Variant kLesnei =
    Variant(Model::ei, Noise::with).with(AtFloor::passes).with(Space::log);
constexpr Variant kLesvi = Variant(Model::vi, Noise::without).with(Space::log);
constexpr Variant kLesnvi = Variant(Model::vi, Noise::with).with(Space::log);

// hood in: the floor (negative or NaN read as 0); out: the log-likelihood
// or BIG.
template <const Variant& v>
void estep(const double* x, const double* mu, const double* sigsq, const double* pro, int n,
           int p, int* G, double* z, double* hood, double vinv) {
  const double eps = zor::clamped_at_zero(*hood);
  const auto outcome =
      zor::spherical::estep<v>(zor::matrix(x, n, p), mu, sigsq, pro, G, z, eps, vinv);
  *hood = zor::spherical::hood_of(outcome);
}

}  // namespace

// esei_: E-step, one variance sigsq for all G components.
//   hood in: floor eps; out: log-likelihood, or BIG when sigsq <= eps (z and
//   G untouched). Rows outer: each row is normalised as soon as its G terms
//   are known.
//   Differs from esnei_: fails on equality with the floor; no noise column.
void esei_(const double* x, const double* mu, const double* sigsq, const double* pro,
           const int* n, const int* p, int* G, double* z, double* hood) noexcept {
  estep<kEsei>(x, mu, sigsq, pro, *n, *p, G, z, hood, 0.0);
}

// esnei_: E-step of ei with a uniform noise component of density Vinv.
//   z is n by G+1; the noise term Vinv pro(G+1) (Vinv when G < 0) starts
//   each row total and is stored in z(i,G+1) after the Gaussian terms.
//   hood out: log-likelihood, or BIG when sigsq < eps (z and G untouched).
//   Differs from esei_: strict test (sigsq equal to the floor passes).
void esnei_(const double* x, const double* mu, const double* sigsq, const double* pro,
            const int* n, const int* p, int* G, double* z, double* hood,
            const double* Vinv) noexcept {
  estep<kEsnei>(x, mu, sigsq, pro, *n, *p, G, z, hood, *Vinv);
}

// esvi_: E-step, a variance sigsq(k) per component.
//   G is replaced by |G| first. Components outer: sigsq(k) is tested just
//   before column k is filled; at the first sigsq(k) <= eps, hood = BIG and
//   columns 1..k-1 of z hold their unnormalised terms, the rest untouched.
//   Then a second pass sums, logs and normalises the rows.
//   Differs from esnvi_: no noise column.
void esvi_(const double* x, const double* mu, const double* sigsq, const double* pro,
           const int* n, const int* p, int* G, double* z, double* hood) noexcept {
  estep<kEsvi>(x, mu, sigsq, pro, *n, *p, G, z, hood, 0.0);
}

// esnvi_: E-step of vi with a uniform noise component of density Vinv.
//   As esvi_; in the second pass z(i,G+1) := noise term first, and the row
//   total starts at it. G+1 entries are normalised.
//   Differs from esvi_: the noise column; the log-likelihood constant with
//   equal proportions is -n log(G+1).
void esnvi_(const double* x, const double* mu, const double* sigsq, const double* pro,
            const int* n, const int* p, int* G, double* z, double* hood,
            const double* Vinv) noexcept {
  estep<kEsnvi>(x, mu, sigsq, pro, *n, *p, G, z, hood, *Vinv);
}

// lesei_: esei_ in log space.
//   Differs from esei_: the terms as logarithms, each row shifted by its
//   largest (z and hood agree to rounding where esei_'s do not underflow).
void lesei_(const double* x, const double* mu, const double* sigsq, const double* pro,
            const int* n, const int* p, int* G, double* z, double* hood) noexcept {
  estep<kLesei>(x, mu, sigsq, pro, *n, *p, G, z, hood, 0.0);
}

// lesnei_: esnei_ in log space (log Vinv pro(G+1) takes part in each row's
//   largest).
//   Differs from esnei_: the arithmetic, as lesei_.
void lesnei_(const double* x, const double* mu, const double* sigsq, const double* pro,
             const int* n, const int* p, int* G, double* z, double* hood,
             const double* Vinv) noexcept {
  estep<kLesnei>(x, mu, sigsq, pro, *n, *p, G, z, hood, *Vinv);
}

// lesvi_: esvi_ in log space; at a failing sigsq(k) columns 1..k-1 of z
//   hold log-terms.
//   Differs from esvi_: the arithmetic, as lesei_.
void lesvi_(const double* x, const double* mu, const double* sigsq, const double* pro,
            const int* n, const int* p, int* G, double* z, double* hood) noexcept {
  estep<kLesvi>(x, mu, sigsq, pro, *n, *p, G, z, hood, 0.0);
}

// lesnvi_: esnvi_ in log space, failures as lesvi_.
//   Differs from esnvi_: the arithmetic, as lesei_.
void lesnvi_(const double* x, const double* mu, const double* sigsq, const double* pro,
             const int* n, const int* p, int* G, double* z, double* hood,
             const double* Vinv) noexcept {
  estep<kLesnvi>(x, mu, sigsq, pro, *n, *p, G, z, hood, *Vinv);
}
