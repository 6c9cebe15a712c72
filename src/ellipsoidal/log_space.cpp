// The eee and vvv E-steps and EM in log space: the same routines as eseee_
// ... menvvv_ (same arguments, checks, failures and write-back), except that
// each term is kept as its logarithm -(d/2 + c) [+ log pro(k)] and each row
// is shifted by its largest before the exponentials are summed
// (frame/mixture.h): a row far from every mean, or a covariance so
// concentrated that the densities exceed the range of doubles, still gives
// finite probabilities and a finite log-likelihood.
#include "ellipsoidal/kernel.h"
#include "zor.h"

namespace {

using zor::Space;
using zor::ellipsoidal::EmArgs;
using zor::ellipsoidal::EmVariant;
using zor::ellipsoidal::EstepArgs;
using zor::ellipsoidal::EstepVariant;
using zor::ellipsoidal::GWrite;
using zor::ellipsoidal::Model;
using zor::ellipsoidal::NegativeEps;
using zor::ellipsoidal::Noise;
using zor::ellipsoidal::Reported;
using zor::ellipsoidal::ZeroEps;

// Each as its plain sibling (estep.cpp, em.cpp), in log space.
//                            model       noise           eps < 0               |G| written
using Leseee =  EstepVariant<Model::eee, Noise::without, NegativeEps::zero,    GWrite::after_check, Space::log>;
using Lesneee = EstepVariant<Model::eee, Noise::with,    NegativeEps::zero,    GWrite::after_check, Space::log>;
using Lesvvv =  EstepVariant<Model::vvv, Noise::without, NegativeEps::no_test, GWrite::at_entry,    Space::log>;
using Lesnvvv = EstepVariant<Model::vvv, Noise::with,    NegativeEps::zero,    GWrite::at_entry,    Space::log>;
//                         model       noise           eps = 0               eps reports
using Lmeeee =  EmVariant<Model::eee, Noise::without, ZeroEps::checks,      Reported::smallest_of_all, Space::log>;
using Lmeneee = EmVariant<Model::eee, Noise::with,    ZeroEps::checks,      Reported::last_step,       Space::log>;
using Lmevvv =  EmVariant<Model::vvv, Noise::without, ZeroEps::regularises, Reported::last_step,       Space::log>;
using Lmenvvv = EmVariant<Model::vvv, Noise::with,    ZeroEps::checks,      Reported::smallest_of_all, Space::log>;

}  // namespace

// leseee_: eseee_ in log space.
//   Differs from eseee_: the terms as logarithms, each row shifted by its
//   largest (z and hood agree to rounding where eseee_'s do not underflow).
void leseee_(const double* x, const double* mu, double* Sigma, const double* pro, const int* n,
             const int* p, int* G, double* w, double* z, double* hood) noexcept {
  zor::ellipsoidal::estep<Leseee>(EstepArgs{x, mu, Sigma, pro, *n, *p, G, w, z, hood, nullptr});
}

// lesneee_: esneee_ in log space (log Vinv pro(G+1) takes part in each row's
//   largest).
//   Differs from esneee_: the arithmetic, as leseee_.
void lesneee_(const double* x, const double* mu, double* Sigma, const double* pro, const int* n,
              const int* p, int* G, double* w, double* z, double* hood,
              const double* Vinv) noexcept {
  zor::ellipsoidal::estep<Lesneee>(EstepArgs{x, mu, Sigma, pro, *n, *p, G, w, z, hood, Vinv});
}

// lesvvv_: esvvv_ in log space; at a failing slice k columns 1..k-1 of z
//   hold log-terms.
//   Differs from esvvv_: the arithmetic, as leseee_.
void lesvvv_(const double* x, const double* mu, double* Sigma, const double* pro, const int* n,
             const int* p, int* G, double* w, double* z, double* hood) noexcept {
  zor::ellipsoidal::estep<Lesvvv>(EstepArgs{x, mu, Sigma, pro, *n, *p, G, w, z, hood, nullptr});
}

// lesnvvv_: esnvvv_ in log space, failures as lesvvv_.
//   Differs from esnvvv_: the arithmetic, as leseee_.
void lesnvvv_(const double* x, const double* mu, double* Sigma, const double* pro, const int* n,
              const int* p, int* G, double* w, double* z, double* hood,
              const double* Vinv) noexcept {
  zor::ellipsoidal::estep<Lesnvvv>(EstepArgs{x, mu, Sigma, pro, *n, *p, G, w, z, hood, Vinv});
}

// lmeeee_: meeee_ with its E-steps in log space.
//   Differs from meeee_: the E-steps' arithmetic, as leseee_.
void lmeeee_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
             double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* w) noexcept {
  zor::ellipsoidal::em<Lmeeee>(
      EmArgs{x, z, *n, *p, G, eps, tol, maxi, mu, Sigma, pro, nullptr, w, nullptr});
}

// lmeneee_: meneee_ with its E-steps in log space.
//   Differs from meneee_: the E-steps' arithmetic, as leseee_.
void lmeneee_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
              double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* w,
              const double* Vinv) noexcept {
  zor::ellipsoidal::em<Lmeneee>(
      EmArgs{x, z, *n, *p, G, eps, tol, maxi, mu, Sigma, pro, nullptr, w, Vinv});
}

// lmevvv_: mevvv_ with its E-steps in log space (dens holds log-terms in the
//   checking mode).
//   Differs from mevvv_: the E-steps' arithmetic, as leseee_.
void lmevvv_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
             double* tol, int* maxi, double* dens, double* mk, double* U, double* w) noexcept {
  zor::ellipsoidal::em<Lmevvv>(
      EmArgs{x, z, *n, *p, G, eps, tol, maxi, mk, U, nullptr, dens, w, nullptr});
}

// lmenvvv_: menvvv_ with its E-steps in log space.
//   Differs from menvvv_: the E-steps' arithmetic, as leseee_.
void lmenvvv_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
              double* tol, int* maxi, double* dens, double* mk, double* U, double* w,
              const double* Vinv) noexcept {
  zor::ellipsoidal::em<Lmenvvv>(
      EmArgs{x, z, *n, *p, G, eps, tol, maxi, mk, U, nullptr, dens, w, Vinv});
}
