// M-steps of the equal-shape, varying-orientation models:
//   eev  Sigma_k = lambda   D_k A D_k^T  (one volume, one shape),
//   vev  Sigma_k = lambda_k D_k A D_k^T  (a volume each, one shape),
// with and without a uniform noise component.
//
// Per component the weighted scatter W_k is kept as a Givens factor U_k and
// decomposed once; its eigenvalues omega_kj (decreasing) and eigenvectors
// D_k give everything else. eev pools the eigenvalues by rank,
// h_j = sum_k omega_kj, and has the closed form lambda = (prod h_j)^(1/p) / n,
// A_j = h_j / (prod h)^(1/p). vev has no closed form: it starts from the eev
// values and iterates the volume and shape updates on omega alone.
//
// On success each slice of O holds the full covariance matrix, in the form
// the E-steps esxev_/esnxev_ take, and the log-likelihood under the new
// parameters is returned in hood.
//
// The routines, with what differs between them (est./equal: with estimated
// or equal proportions):
//
//   routine  noise  eev volume per    vev pass        vev ratios: r0;  eps(2) on
//                                     volume test     a pass           success
//   mseev_   -      n
//   msneev_  G+1    Gaussian weight
//   msvev_   -      (lambda0: n)      est. only       min/max;         last pass
//                                                     est. min/(max+1),
//                                                     equal min/max
//   msnvev_  G+1    (lambda0: n)      never           est. min/max,    est. smallest,
//                                                     equal min/(max+1); equal last
//                                                     min/(max+1)
#include "orientation/kernel.h"
#include "zor.h"

namespace {

using zor::Noise;
using zor::Reported;
using zor::orientation::EevVariant;
using zor::orientation::hood_of;
using zor::orientation::Ratio;
using zor::orientation::Status;
using zor::orientation::VevReport;
using zor::orientation::VevVariant;
using zor::orientation::VolumePer;

constexpr EevVariant kMseev{Noise::without, VolumePer::observation};
constexpr EevVariant kMsneev{Noise::with, VolumePer::gaussian_weight};
constexpr VevVariant kMsvev{
    Noise::without,
    {Ratio::plain, {true, Ratio::plus_one, false}, Reported::last_step},
    {Ratio::plain, {false, Ratio::plain, false}, Reported::last_step}};
constexpr VevVariant kMsnvev{
    Noise::with,
    {Ratio::plain, {false, Ratio::plus_one, false}, Reported::smallest_of_all},
    {Ratio::plus_one, {false, Ratio::plus_one, false}, Reported::last_step}};

template <const EevVariant& variant>
void eev_routine(double* x, double* z, int n, int p, int* G, double* eps, double* shape, double* s,
                 double* w, int lwork, double* hood, double* mu, double* O, double* pro,
                 double Vinv) {
  *hood = hood_of(zor::orientation::eev_mstep<variant>(x, z, n, p, G, eps, shape, s, w, lwork, mu,
                                                       O, pro, Vinv));
}

template <const VevVariant& variant>
void vev_routine(double* x, double* z, int n, int p, int* G, double* eps, double* tol, int* maxi,
                 double* scale, double* shape, double* shape0, double* omega, double* w,
                 int lwork, double* hood, double* mu, double* O, double* pro, double Vinv) {
  VevReport report{};
  *hood = hood_of(zor::orientation::vev_mstep<variant>(x, z, n, p, G, eps, *tol, *maxi, scale,
                                                       shape, shape0, omega, w, lwork, mu, O, pro,
                                                       Vinv, report));
  eps[0] = report.e1;
  eps[1] = report.e2;
  *tol = report.err;  // not clamped on entry: a negative tol acts as 0
  *maxi = report.passes;
}

}  // namespace

// mseev_: M-step of eev (one volume and shape, an orientation per
//   component) from weights z, and the log-likelihood under the result.
//   x     (in/out) n by p data; on success rows 1..p (leading dimension n)
//                  hold component G's covariance; untouched on failure and
//                  whenever n < p.
//   z     (in/out) n by G weights; on success z(i,k) := lambda times the
//                  squared Mahalanobis distance of x_i from component k.
//   G     (in/out) |G| stored before the first component; G < 0: equal
//                  proportions, pro untouched.
//   eps   (in/out) in: volume bound, bound on the squared shape ratio
//                  (negatives and NaN read as 0); out (lambda, r^2), r =
//                  min/(max + 1) of sqrt(A_j).
//   shape (out)    p: sqrt(A_j), decreasing, squares multiplying to 1.
//   s, w  (work)   p; max(lwork, p). lwork: dgesvd workspace length.
//   hood  (out)    log-likelihood, or: +-TINY (a dgesvd failure, after all
//                  components; eps unchanged), BIG with eps = (0, 0) (a zero
//                  pooled eigenvalue), BIG with eps = (lambda, BIG)
//                  (lambda <= bound), -BIG with eps = (lambda, r^2) (r at or
//                  below the bound). z and x are untouched on failure.
//   mu, O, pro (out) means; slice k the covariance Sigma_k (V_k^T after a
//                  degeneracy failure); proportions n_k / n.
//   Differs from msneev_: the volume divides by n; no noise column.
void mseev_(double* x, double* z, const int* n, const int* p, int* G, double* eps, double* shape,
            double* s, double* w, const int* lwork, double* hood, double* mu, double* O,
            double* pro) noexcept {
  eev_routine<kMseev>(x, z, *n, *p, G, eps, shape, s, w, *lwork, hood, mu, O, pro, 0.0);
}

// msneev_: mseev_ with a uniform noise component of density Vinv (column
//   G+1 of z, entry G+1 of pro).
//   Differs from mseev_: lambda divides by the Gaussian weight total
//   n_1 + ... + n_G; with estimated proportions pro(G+1) := mean of column
//   G+1 (written even on failure) and the noise term is pro(G+1) Vinv,
//   Vinv alone with equal proportions (constant -n log(G+1)); column G+1 of
//   z is not changed.
void msneev_(double* x, double* z, const int* n, const int* p, int* G, double* eps, double* shape,
             double* s, double* w, const int* lwork, double* hood, double* mu, double* O,
             double* pro, const double* Vinv) noexcept {
  eev_routine<kMsneev>(x, z, *n, *p, G, eps, shape, s, w, *lwork, hood, mu, O, pro, *Vinv);
}

// msvev_: M-step of vev (a volume per component, one shape, an orientation
//   per component), the volumes and shape by a fixed-point iteration started
//   from the eev estimate, and the log-likelihood under the result.
//   x, G, mu  as mseev_ (x scratch on success when n >= p).
//   z     (in/out) n by G weights; on success the weighted densities
//                  pro(k) N(x_i; mu_k, Sigma_k) (not normalised).
//   eps   (in/out) in: volume bound, ratio bound (unsquared; negatives and
//                  NaN read as 0); out: smallest volume of the last pass
//                  (lambda0 with none) and the ratio of the last pass (r0).
//   tol   (in/out) in: tolerance of the passes (stop when tol > change);
//                  out: last change (BIG when no pass completed).
//   maxi  (in/out) in: largest number of passes; out: passes made.
//   scale, shape, shape0, omega (out) volumes; sqrt(A_j); A_j; eigenvalues
//                  of W_k by column.
//   w     (work)   max(lwork, 2p, G). lwork: dgesvd workspace length.
//   hood  (out)    log-likelihood, +-TINY after a dgesvd failure (eps =
//                  (BIG, BIG)), or -BIG for every degeneracy: zero pooled
//                  eigenvalue (0, 0), lambda0 <= bound (lambda0, 0),
//                  r0 <= bound (lambda0, r0); in a pass: smallest volume <=
//                  bound (vmin, r0), zero shape sum (vmin, 0), r < bound
//                  (vmin, r). z and x untouched on failure.
//   O     (out)    slice k: Sigma_k on success, V_k^T after a degeneracy.
//   pro   (out)    n_k / n on success with estimated proportions and after
//                  a dgesvd failure; the weight totals n_k otherwise.
//   Ratios: r0 = min/max of A; a pass: min/(max + 1) of A, or min/max with
//   equal proportions.
//   Differs from msnvev_: the pass volume test (estimated proportions only);
//   the pass ratio min/max with equal proportions; lambda0 and the
//   volumes per weight n; no noise column.
void msvev_(double* x, double* z, const int* n, const int* p, int* G, double* eps, double* tol,
            int* maxi, double* scale, double* shape, double* shape0, double* omega, double* w,
            const int* lwork, double* hood, double* mu, double* O, double* pro) noexcept {
  vev_routine<kMsvev>(x, z, *n, *p, G, eps, tol, maxi, scale, shape, shape0, omega, w, *lwork,
                      hood, mu, O, pro, 0.0);
}

// msnvev_: msvev_ with a uniform noise component of density Vinv (column
//   G+1 of z, entry G+1 of pro; pro(G+1) := mean of column G+1 on every
//   return with estimated proportions; column G+1 of z not changed).
//   Differs from msvev_: no volume test in the passes, and a zero shape sum
//   in a pass reports eps = (0, 0); the pass ratio is min/(max + 1) in both
//   modes, and the initial ratio too with equal proportions; with estimated
//   proportions eps(2) on success is the smallest ratio met (r0 and every
//   pass); rows start at the noise term pro(G+1) Vinv (Vinv, and constant
//   -n log(G+1), with equal proportions).
void msnvev_(double* x, double* z, const int* n, const int* p, int* G, double* eps, double* tol,
             int* maxi, double* scale, double* shape, double* shape0, double* omega, double* w,
             const int* lwork, double* hood, double* mu, double* O, double* pro,
             const double* Vinv) noexcept {
  vev_routine<kMsnvev>(x, z, *n, *p, G, eps, tol, maxi, scale, shape, shape0, omega, w, *lwork,
                       hood, mu, O, pro, *Vinv);
}
