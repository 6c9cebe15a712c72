// E-steps of the general ellipsoidal models eee (one covariance for all
// components) and vvv (one covariance per component): conditional
// probabilities z and the log-likelihood from means, covariances and
// proportions.
//
// Each covariance is factored in place, Sigma = L L^T (dpotrf, lower
// triangle), and its factor must pass a conditioning test before any
// density is formed: with smin and smax the extreme |L_jj|, the factor
// fails when sqrt(eps) >= smin / (smax + 1). The term of observation i in
// component k is then
//   t(i,k) = [pro(k) *] exp(-(d(i,k)/2 + c)),  c = p L2PI / 2 + sum_j log|L_jj|,
// with d(i,k) = y^T y for L y = x_i - mu_k. Row totals are plain sums of
// the terms (no exponent shifting).
#include "ellipsoidal/kernel.h"
#include "zor.h"

namespace {

using zor::ellipsoidal::GWrite;
using zor::ellipsoidal::Model;
using zor::ellipsoidal::hood_of;
using zor::ellipsoidal::estep;
using zor::ellipsoidal::EstepArgs;
using zor::ellipsoidal::EstepVariant;
using zor::ellipsoidal::NegativeEps;
using zor::ellipsoidal::Noise;
using zor::Space;

//                                model        noise            eps < 0                |G| written
constexpr EstepVariant kEseee  = {Model::eee,  Noise::without,  NegativeEps::zero,     GWrite::after_check};
constexpr EstepVariant kEsneee = {Model::eee,  Noise::with,     NegativeEps::zero,     GWrite::after_check};
constexpr EstepVariant kEsvvv  = {Model::vvv,  Noise::without,  NegativeEps::no_test,  GWrite::at_entry};
constexpr EstepVariant kEsnvvv = {Model::vvv,  Noise::with,     NegativeEps::zero,     GWrite::at_entry};

// In log space (the terms as logarithms, each row shifted by its largest
// before the exponentials are summed), each as its plain sibling above.
//                                 model        noise            eps < 0                |G| written
constexpr EstepVariant kLeseee  = {Model::eee,  Noise::without,  NegativeEps::zero,     GWrite::after_check,  Space::log};
constexpr EstepVariant kLesneee = {Model::eee,  Noise::with,     NegativeEps::zero,     GWrite::after_check,  Space::log};
constexpr EstepVariant kLesvvv  = {Model::vvv,  Noise::without,  NegativeEps::no_test,  GWrite::at_entry,     Space::log};
constexpr EstepVariant kLesnvvv = {Model::vvv,  Noise::with,     NegativeEps::zero,     GWrite::at_entry,     Space::log};

}  // namespace

// eseee_: E-step, one covariance Sigma (p by p) for all G components.
//   x (n by p), mu (p by G), pro (G; not read when G < 0): in.
//   Sigma: in, lower triangle read; out, its Cholesky factor L there (the
//     strict upper triangle is never touched).
//   G: in-out; when G < 0, |G| is written back once the factor has passed.
//   w (max(p, 2)): work; on success w(1), w(2) = smallest, largest |L_jj|.
//   z (n by G): out, conditional probabilities (rows scaled by 1/total).
//   hood: in eps (negative or NaN read as 0); out the log-likelihood.
//   Failure: hood = TINY (not positive definite), -TINY (dpotrf rejected
//   an argument), BIG (sqrt(eps) >= smin / (smax + 1)); then z, w and G
//   keep their entry values.
//   Differs from esvvv_: one factor; |G| written back only after the check;
//   smin, smax stored in w; negative eps counts as 0.
void eseee_(const double* x, const double* mu, double* Sigma, const double* pro, const int* n,
            const int* p, int* G, double* w, double* z, double* hood) noexcept {
  const EstepArgs args{x, mu, Sigma, pro, *n, *p, G, w, z, *hood, nullptr};
  *hood = hood_of(estep<kEseee>(args));
}

// esneee_: E-step of eee with a uniform noise component of density Vinv.
//   As eseee_, with pro of length G+1 and z n by G+1: the noise term
//   t0 = Vinv pro(G+1) (Vinv when G < 0) is stored in z(i,G+1) and starts
//   each row total; all G+1 entries of a row are scaled.
//   Failure: as eseee_ (z, w, G untouched).
//   Differs from eseee_: the noise column; with equal proportions hood
//   starts at -n log(G+1).
void esneee_(const double* x, const double* mu, double* Sigma, const double* pro, const int* n,
             const int* p, int* G, double* w, double* z, double* hood,
             const double* Vinv) noexcept {
  const EstepArgs args{x, mu, Sigma, pro, *n, *p, G, w, z, *hood, Vinv};
  *hood = hood_of(estep<kEsneee>(args));
}

// esvvv_: E-step, a covariance Sigma(.,.,k) (p by p by G) per component.
//   G: in-out; |G| is written back at entry, before any factorisation.
//   Sigma: slice k factored in place (lower triangle) as it is reached.
//   w (p): work only. z (n by G): out, conditional probabilities.
//   hood: in eps, used unchanged: a negative eps has a NaN square root and
//     disables the ratio test. Out the log-likelihood.
//   Components outer: column k of z receives component k's weighted terms
//   right after slice k has passed; a second pass sums, logs and scales the
//   rows.
//   Failure: hood = TINY, -TINY or BIG as eseee_, returned at the first
//   failing slice k: slices 1..k are factored and columns 1..k-1 of z hold
//   unnormalised terms.
//   Differs from esnvvv_: no noise column; a negative eps is not read as 0.
void esvvv_(const double* x, const double* mu, double* Sigma, const double* pro, const int* n,
            const int* p, int* G, double* w, double* z, double* hood) noexcept {
  const EstepArgs args{x, mu, Sigma, pro, *n, *p, G, w, z, *hood, nullptr};
  *hood = hood_of(estep<kEsvvv>(args));
}

// esnvvv_: E-step of vvv with a uniform noise component of density Vinv.
//   As esvvv_, with pro of length G+1 and z n by G+1; in the second pass
//   z(i,G+1) := Vinv pro(G+1) (Vinv when G < 0), which starts the row
//   total, and all G+1 entries are scaled.
//   Failure: as esvvv_; the noise column is then untouched.
//   Differs from esvvv_: the noise column; a negative eps counts as 0; with
//   equal proportions hood starts at -n log(G+1).
void esnvvv_(const double* x, const double* mu, double* Sigma, const double* pro, const int* n,
             const int* p, int* G, double* w, double* z, double* hood,
             const double* Vinv) noexcept {
  const EstepArgs args{x, mu, Sigma, pro, *n, *p, G, w, z, *hood, Vinv};
  *hood = hood_of(estep<kEsnvvv>(args));
}

// leseee_: eseee_ in log space.
//   Differs from eseee_: the terms as logarithms, each row shifted by its
//   largest (z and hood agree to rounding where eseee_'s do not underflow).
void leseee_(const double* x, const double* mu, double* Sigma, const double* pro, const int* n,
             const int* p, int* G, double* w, double* z, double* hood) noexcept {
  const EstepArgs args{x, mu, Sigma, pro, *n, *p, G, w, z, *hood, nullptr};
  *hood = hood_of(estep<kLeseee>(args));
}

// lesneee_: esneee_ in log space (log Vinv pro(G+1) takes part in each row's
//   largest).
//   Differs from esneee_: the arithmetic, as leseee_.
void lesneee_(const double* x, const double* mu, double* Sigma, const double* pro, const int* n,
              const int* p, int* G, double* w, double* z, double* hood,
              const double* Vinv) noexcept {
  const EstepArgs args{x, mu, Sigma, pro, *n, *p, G, w, z, *hood, Vinv};
  *hood = hood_of(estep<kLesneee>(args));
}

// lesvvv_: esvvv_ in log space; at a failing slice k columns 1..k-1 of z
//   hold log-terms.
//   Differs from esvvv_: the arithmetic, as leseee_.
void lesvvv_(const double* x, const double* mu, double* Sigma, const double* pro, const int* n,
             const int* p, int* G, double* w, double* z, double* hood) noexcept {
  const EstepArgs args{x, mu, Sigma, pro, *n, *p, G, w, z, *hood, nullptr};
  *hood = hood_of(estep<kLesvvv>(args));
}

// lesnvvv_: esnvvv_ in log space, failures as lesvvv_.
//   Differs from esnvvv_: the arithmetic, as leseee_.
void lesnvvv_(const double* x, const double* mu, double* Sigma, const double* pro, const int* n,
              const int* p, int* G, double* w, double* z, double* hood,
              const double* Vinv) noexcept {
  const EstepArgs args{x, mu, Sigma, pro, *n, *p, G, w, z, *hood, Vinv};
  *hood = hood_of(estep<kLesnvvv>(args));
}
