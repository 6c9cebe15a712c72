// The spherical E-steps and EM in log space: the same routines as esei_ ...
// menvi_ (same arguments, modes, failures and write-back), except that each
// term is kept as its logarithm
//   l(i,k) = -((d(i,k) / sigsq_k + p (log sigsq_k + L2PI)) * 0.5) [+ log pro(k)]
// and each row is shifted by its largest l before the exponentials are
// summed (frame/mixture.h), so a row far from every mean, or a variance so
// small that the densities exceed the range of doubles, still gives finite
// probabilities and a finite log-likelihood.
#include "spherical/kernel.h"
#include "zor.h"

namespace {

using zor::Noise;
using zor::Space;
using zor::ZeroEps;
using zor::spherical::AtFloor;
using zor::spherical::Divisor;
using zor::spherical::EpsEntry;
using zor::spherical::Model;
using zor::spherical::Variant;

// Each as its plain sibling (estep.cpp, em.cpp), in log space.
constexpr Variant kLesei = Variant(Model::ei, Noise::without).with(Space::log);
constexpr Variant kLesnei =
    Variant(Model::ei, Noise::with).with(AtFloor::passes).with(Space::log);
constexpr Variant kLesvi = Variant(Model::vi, Noise::without).with(Space::log);
constexpr Variant kLesnvi = Variant(Model::vi, Noise::with).with(Space::log);
constexpr Variant kLmeei =
    Variant(Model::ei, Noise::without).with(EpsEntry::clamped).with(Space::log);
constexpr Variant kLmenei = Variant(Model::ei, Noise::with)
                                .with(ZeroEps::checks)
                                .with(Divisor::gaussian_weight)
                                .with(Space::log);
constexpr Variant kLmevi = Variant(Model::vi, Noise::without).with(Space::log);
constexpr Variant kLmenvi = Variant(Model::vi, Noise::with).with(Space::log);

template <const Variant& v>
void estep(const double* x, const double* mu, const double* sigsq, const double* pro, int n,
           int p, int* G, double* z, double* hood, double vinv) {
  const double eps = zor::clamped_at_zero(*hood);
  const auto outcome =
      zor::spherical::estep<v>(zor::matrix(x, n, p), mu, sigsq, pro, G, z, eps, vinv);
  *hood = zor::spherical::hood_of(outcome, zor::big_value());
}

}  // namespace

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

// lmeei_: meei_ with its E-steps in log space.
//   Differs from meei_: the E-steps' arithmetic, as lesei_.
void lmeei_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
            double* tol, int* maxi, double* w, double* mu, double* pro) noexcept {
  zor::spherical::em<kLmeei>(zor::matrix(x, *n, *p), z, G, eps, tol, maxi, w, mu, pro, 0.0);
}

// lmenei_: menei_ with its E-steps in log space.
//   Differs from menei_: the E-steps' arithmetic, as lesei_.
void lmenei_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
             double* tol, int* maxi, double* w, double* mu, double* pro,
             const double* Vinv) noexcept {
  zor::spherical::em<kLmenei>(zor::matrix(x, *n, *p), z, G, eps, tol, maxi, w, mu, pro, *Vinv);
}

// lmevi_: mevi_ with its E-steps in log space (in the stopping mode w holds
//   log-terms).
//   Differs from mevi_: the E-steps' arithmetic, as lesei_.
void lmevi_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
            double* tol, int* maxi, double* w, double* mu) noexcept {
  zor::spherical::em<kLmevi>(zor::matrix(x, *n, *p), z, G, eps, tol, maxi, w, mu, nullptr, 0.0);
}

// lmenvi_: menvi_ with its E-steps in log space.
//   Differs from menvi_: the E-steps' arithmetic, as lesei_.
void lmenvi_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
             double* tol, int* maxi, double* w, double* mu, const double* Vinv) noexcept {
  zor::spherical::em<kLmenvi>(zor::matrix(x, *n, *p), z, G, eps, tol, maxi, w, mu, nullptr,
                              *Vinv);
}
