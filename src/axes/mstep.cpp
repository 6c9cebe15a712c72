// M-steps of the principal-axes models: means, volumes, shapes, orientations
// and proportions from conditional probabilities z, then the log-likelihood
// at them.
//
// From the weights n_k, the weighted means and the weighted scatter matrices
// W_k (kernel.h):
//   eve  lambda D A_k D^T: D by majorise-minimise steps, then evi's closed
//        form on the diagonals of D^T W_k D, by turns (inner passes)
//   vee  lambda_k D A D^T: lambda_k and C = D A D^T by turns (inner passes)
//   vve  lambda_k D A_k D^T: D as eve, v = diag(D^T W_k D) / n_k (inner passes)
//   evv  lambda D_k A_k D_k^T: closed form from the eigenvalues of each W_k
// eps (2) carries the bounds in (volume, shape ratio; each clamped at 0) and
// the measures out; hood the log-likelihood, or BIG (a component of weight 0,
// a measure at or below its bound) or TINY (a scatter matrix not finite, or
// a decomposition that failed). On success z holds the weighted terms (rows
// not normalised); on failure z is unchanged.
#include "axes/kernel.h"
#include "zor.h"

namespace {

using zor::Noise;
using zor::axes::Axes;
using zor::axes::Bounds;
using zor::axes::Inner;
using zor::axes::Measures;
using zor::axes::Model;
using zor::axes::Variant;

constexpr Variant kMseve{Model::eve, Noise::without};
constexpr Variant kMsvee{Model::vee, Noise::without};
constexpr Variant kMsvve{Model::vve, Noise::without};
constexpr Variant kMsevv{Model::evv, Noise::without};
constexpr Variant kMsneve{Model::eve, Noise::with};
constexpr Variant kMsnvee{Model::vee, Noise::with};
constexpr Variant kMsnvve{Model::vve, Noise::with};
constexpr Variant kMsnevv{Model::evv, Noise::with};

// eps (2) in: bounds, out: measures (untouched after an undecomposed scatter;
// both 0 after an empty component).
template <const Variant& v>
void mstep(const double* x, double* z, int n, int p, int* G, double* eps, double* w,
           const Axes& a, double* pro, double* hood, double vinv, Inner* inner) {
  using zor::axes::Status;
  const Bounds bounds{zor::clamped_at_zero(eps[0]), zor::clamped_at_zero(eps[1])};
  Measures measures;
  const auto outcome = zor::axes::mstep<v>(zor::matrix(x, n, p), z, G, bounds, a, pro,
                                                     vinv, w, inner, measures);
  if (outcome.status != Status::undecomposed) eps[0] = measures.volume, eps[1] = measures.shape;
  *hood = zor::axes::hood_of(outcome);
}

// The models with inner passes: tol and maxi in-out around them.
template <const Variant& v>
void mstep_passes(const double* x, double* z, int n, int p, int* G, double* eps, double* tol,
                  int* maxi, double* w, const Axes& a, double* pro, double* hood, double vinv) {
  Inner inner{zor::clamped_at_zero(*tol), *maxi, zor::big_value(), 0};
  mstep<v>(x, z, n, p, G, eps, w, a, pro, hood, vinv, &inner);
  *tol = inner.err;
  *maxi = inner.passes;
}

}  // namespace

// mseve_: M-step of eve, a common volume and orientation, a shape per
// component.
//   x (n by p) in; z (n by G) in: probabilities, out: pro-weighted terms
//   (unchanged on failure); G in-out: |G| stored first (G < 0: equal
//   proportions, the terms unweighted); eps (2) in: bounds on the smallest
//   volume and the smallest shape ratio, out: those measures; tol in: inner
//   tolerance (clamped at 0), out: err of the last pass (BIG when none);
//   maxi in: pass limit, out: passes made; w: work, p^2 (2 G + 3) +
//   p (G + 266) + 2 G + 8 doubles; hood out: log-likelihood, BIG or TINY;
//   mu (p by G), scale (G), shape (p by G), O (p by p by G, every slice the
//   same) out; pro (G) out: n_k / n, also with equal proportions.
//   Differs from msevi_: the orientation; eps two bounds and no floor mode;
//   a work array; a component of weight 0 fails.
void mseve_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
            double* tol, int* maxi, double* w, double* hood, double* mu, double* scale,
            double* shape, double* O, double* pro) noexcept {
  mstep_passes<kMseve>(x, z, *n, *p, G, eps, tol, maxi, w,
                       {mu, scale, shape, O}, pro, hood, 0.0);
}

// msvee_: M-step of vee, a volume per component, a common shape and
// orientation; as mseve_ (shape's columns all the same).
//   Differs from msvei_: the orientation, the passes over lambda_k and C.
void msvee_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
            double* tol, int* maxi, double* w, double* hood, double* mu, double* scale,
            double* shape, double* O, double* pro) noexcept {
  mstep_passes<kMsvee>(x, z, *n, *p, G, eps, tol, maxi, w,
                       {mu, scale, shape, O}, pro, hood, 0.0);
}

// msvve_: M-step of vve, a volume and a shape per component, a common
// orientation; as mseve_.
//   Differs from mseve_: v = diag(D^T W_k D) / n_k in each pass.
void msvve_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
            double* tol, int* maxi, double* w, double* hood, double* mu, double* scale,
            double* shape, double* O, double* pro) noexcept {
  mstep_passes<kMsvve>(x, z, *n, *p, G, eps, tol, maxi, w,
                       {mu, scale, shape, O}, pro, hood, 0.0);
}

// msevv_: M-step of evv, a common volume, a shape and an orientation per
// component, in closed form; as mseve_ without tol and maxi (scale's
// entries all the same).
//   Differs from mseve_: no inner passes; a singular W_k gives component k
//   zero shape values (shape ratio 0).
void msevv_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
            double* w, double* hood, double* mu, double* scale, double* shape, double* O,
            double* pro) noexcept {
  mstep<kMsevv>(x, z, *n, *p, G, eps, w, {mu, scale, shape, O}, pro, hood, 0.0, nullptr);
}

// msneve_: M-step of eve with a uniform noise component of density Vinv.
//   As mseve_ with z n by G+1 and pro (G+1): S is the Gaussian weight; on
//   success pro(G+1) := the mean of column G+1 on entry, and column G+1 :=
//   the noise term Vinv pro(G+1) (Vinv with equal proportions).
//   Differs from mseve_: the noise column.
void msneve_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
             double* tol, int* maxi, double* w, double* hood, double* mu, double* scale,
             double* shape, double* O, double* pro, const double* Vinv) noexcept {
  mstep_passes<kMsneve>(x, z, *n, *p, G, eps, tol, maxi, w,
                       {mu, scale, shape, O}, pro, hood, *Vinv);
}

// msnvee_: M-step of vee with noise; as msneve_.
void msnvee_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
             double* tol, int* maxi, double* w, double* hood, double* mu, double* scale,
             double* shape, double* O, double* pro, const double* Vinv) noexcept {
  mstep_passes<kMsnvee>(x, z, *n, *p, G, eps, tol, maxi, w,
                       {mu, scale, shape, O}, pro, hood, *Vinv);
}

// msnvve_: M-step of vve with noise; as msneve_.
void msnvve_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
             double* tol, int* maxi, double* w, double* hood, double* mu, double* scale,
             double* shape, double* O, double* pro, const double* Vinv) noexcept {
  mstep_passes<kMsnvve>(x, z, *n, *p, G, eps, tol, maxi, w,
                       {mu, scale, shape, O}, pro, hood, *Vinv);
}

// msnevv_: M-step of evv with noise; as msneve_.
void msnevv_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
             double* w, double* hood, double* mu, double* scale, double* shape, double* O,
             double* pro, const double* Vinv) noexcept {
  mstep<kMsnevv>(x, z, *n, *p, G, eps, w, {mu, scale, shape, O}, pro, hood, *Vinv, nullptr);
}
