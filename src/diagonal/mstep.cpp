// M-steps of the diagonal models: means, diagonal variances and proportions
// from conditional probabilities z, then the log-likelihood at them.
//
// From the weight sums s_k, the weighted means mu_k and the diagonals W(.,k)
// of the weighted scatter matrices (S = sum_k s_k):
//   eei  sigsq(j,k) = sum_k W(j,k) / S                 (lambda A pooled)
//   vei  sigsq(j,k) = lambda_k A(j), by the inner iteration (kernel.h)
//   evi  sigsq(j,k) = lambda W(j,k) / d_k, d_k the geometric mean of W(.,k),
//        lambda = sum_k d_k / S; a component with W(.,k) = 0 (its weight on
//        one point) takes the pooled scatter's shape (kernel.h)
//   vvi  sigsq(j,k) = W(j,k) / s_k
// The entry value of hood is a bound eps, read as the vi M-step reads it:
// eps >= 0 fails (hood = BIG) when the smallest variance is <= eps; eps < 0
// never fails and floors every variance of the densities at |eps|, while the
// unfloored variances are returned. A NaN eps counts as 0. On success z
// holds the weighted terms (rows not normalised); on failure z is unchanged.
#include "diagonal/kernel.h"
#include "zor.h"

namespace {

using zor::Noise;
using zor::diagonal::Inner;
using zor::diagonal::Model;
using zor::diagonal::Variant;

constexpr Variant kMseei{Model::eei, Noise::without};
constexpr Variant kMsvei{Model::vei, Noise::without};
constexpr Variant kMsevi{Model::evi, Noise::without};
constexpr Variant kMsvvi{Model::vvi, Noise::without};
constexpr Variant kMsneei{Model::eei, Noise::with};
constexpr Variant kMsnvei{Model::vei, Noise::with};
constexpr Variant kMsnevi{Model::evi, Noise::with};
constexpr Variant kMsnvvi{Model::vvi, Noise::with};

template <const Variant& v>
void mstep(const double* x, double* z, int n, int p, int* G, double* hood, double* mu,
           double* sigsq, double* pro, double vinv, Inner* inner) {
  const double eps = zor::nan_as_zero(*hood);
  const auto outcome =
      zor::diagonal::mstep<v>(zor::matrix(x, n, p), z, G, eps, mu, sigsq, pro, vinv, inner);
  *hood = zor::diagonal::hood_of(outcome);
}

// vei: tol and maxi in-out around the inner iteration.
template <const Variant& v>
void mstep_vei(const double* x, double* z, int n, int p, int* G, double* hood, double* tol,
               int* maxi, double* scale, double* shape, double* mu, double* sigsq, double* pro,
               double vinv) {
  Inner inner{zor::clamped_at_zero(*tol), *maxi, scale, shape, 0.0, 0};
  mstep<v>(x, z, n, p, G, hood, mu, sigsq, pro, vinv, &inner);
  *tol = inner.err;
  *maxi = inner.passes;
}

}  // namespace

// mseei_: M-step of eei, one diagonal covariance for all G components.
//   x (n by p) in; z (n by G) in: probabilities, out: pro-weighted terms
//   (unchanged on failure); G in-out: |G| stored first (G < 0: equal
//   proportions, the terms unweighted); hood in: eps, out: log-likelihood or
//   BIG; mu (p by G), sigsq (p by G, every column the same) out; pro (G) out:
//   s_k / n, also with equal proportions.
//   Differs from msvi_: z is unchanged on failure; pro is written with equal
//   proportions too.
void mseei_(const double* x, double* z, const int* n, const int* p, int* G, double* hood,
            double* mu, double* sigsq, double* pro) noexcept {
  mstep<kMseei>(x, z, *n, *p, G, hood, mu, sigsq, pro, 0.0, nullptr);
}

// msevi_: M-step of evi, a common volume and a shape per component; as
// mseei_.
//   Differs from mseei_: a component whose scatter has a zero diagonal entry
//   gets zero variances (its shape is undefined).
void msevi_(const double* x, double* z, const int* n, const int* p, int* G, double* hood,
            double* mu, double* sigsq, double* pro) noexcept {
  mstep<kMsevi>(x, z, *n, *p, G, hood, mu, sigsq, pro, 0.0, nullptr);
}

// msvvi_: M-step of vvi, any diagonal covariance per component; as mseei_.
void msvvi_(const double* x, double* z, const int* n, const int* p, int* G, double* hood,
            double* mu, double* sigsq, double* pro) noexcept {
  mstep<kMsvvi>(x, z, *n, *p, G, hood, mu, sigsq, pro, 0.0, nullptr);
}

// msvei_: M-step of vei, a volume per component and one common shape.
//   As mseei_, and: tol in: tolerance of the inner iteration (clamped at 0),
//   out: its last relative change (BIG when no pass was made); maxi in: pass
//   limit, out: passes made; scale (G) out: the volumes; shape (p) out: the
//   shape values, det 1 (after at least one pass).
//   Differs from mseei_: the inner iteration; no pass is made when a
//   component's or a variable's scatter is all zero (volumes or shape
//   values 0 then).
void msvei_(const double* x, double* z, const int* n, const int* p, int* G, double* hood,
            double* tol, int* maxi, double* scale, double* shape, double* mu, double* sigsq,
            double* pro) noexcept {
  mstep_vei<kMsvei>(x, z, *n, *p, G, hood, tol, maxi, scale, shape, mu, sigsq, pro, 0.0);
}

// msneei_: M-step of eei with a uniform noise component of density Vinv.
//   As mseei_ with z n by G+1 and pro (G+1): S is the Gaussian weight;
//   on success pro(G+1) := the mean of column G+1 on entry, and column G+1
//   := the noise term Vinv pro(G+1) (Vinv with equal proportions).
//   Differs from mseei_: the noise column.
void msneei_(const double* x, double* z, const int* n, const int* p, int* G, double* hood,
             double* mu, double* sigsq, double* pro, const double* Vinv) noexcept {
  mstep<kMsneei>(x, z, *n, *p, G, hood, mu, sigsq, pro, *Vinv, nullptr);
}

// msnevi_: M-step of evi with noise; as msneei_.
void msnevi_(const double* x, double* z, const int* n, const int* p, int* G, double* hood,
             double* mu, double* sigsq, double* pro, const double* Vinv) noexcept {
  mstep<kMsnevi>(x, z, *n, *p, G, hood, mu, sigsq, pro, *Vinv, nullptr);
}

// msnvvi_: M-step of vvi with noise; as msneei_.
void msnvvi_(const double* x, double* z, const int* n, const int* p, int* G, double* hood,
             double* mu, double* sigsq, double* pro, const double* Vinv) noexcept {
  mstep<kMsnvvi>(x, z, *n, *p, G, hood, mu, sigsq, pro, *Vinv, nullptr);
}

// msnvei_: M-step of vei with noise; tol, maxi, scale, shape as msvei_,
// the rest as msneei_.
void msnvei_(const double* x, double* z, const int* n, const int* p, int* G, double* hood,
             double* tol, int* maxi, double* scale, double* shape, double* mu, double* sigsq,
             double* pro, const double* Vinv) noexcept {
  mstep_vei<kMsnvei>(x, z, *n, *p, G, hood, tol, maxi, scale, shape, mu, sigsq, pro, *Vinv);
}
