// M-steps of the spherical models: means, variances and proportions from
// conditional probabilities z, then the log-likelihood at the estimated parameters.
//
// For component k: s_k = sum_i z(i,k), mu_k = (sum_i z(i,k) x_i) / s_k,
// pro(k) = s_k / n, d(i,k) = ||x_i - mu_k||^2, W_k = sum_i z(i,k) d(i,k).
// z is consumed: each z(i,k) is replaced by d(i,k) as soon as it has been
// used as a weight, and the distances (or the terms built from them) are
// what the log-likelihood reads. Rows are never normalised here.
//
// The entry value of hood is a bound eps. For msei_, msvi_ and msnvi_ its
// sign selects the mode: eps >= 0 fails (hood = BIG) when a variance falls
// to eps; eps < 0 never fails and uses |eps| as a floor inside the densities
// while returning the unfloored variances. A NaN eps counts as 0.
#include "spherical/kernel.h"
#include "zor.h"

namespace {

using zor::Noise;
using zor::spherical::Divisor;
using zor::spherical::Kept;
using zor::spherical::Model;
using zor::spherical::ModeBy;
using zor::spherical::Variant;

// msei_ keeps the distances in z (its terms are summed, not stored).
constexpr Variant kMsei = Variant(Model::ei, Noise::without).with(Kept::distances);
// msnei_: the proportions select failing (estimated) or storing the floor
// (equal) with |eps|; the variance divides by p times the Gaussian weight.
constexpr Variant kMsnei =
    Variant(Model::ei, Noise::with).with(ModeBy::proportions).with(Divisor::gaussian_weight);
constexpr Variant kMsvi{Model::vi, Noise::without};
constexpr Variant kMsnvi{Model::vi, Noise::with};

template <const Variant& v>
void mstep(const double* x, double* z, int n, int p, int* G, double* hood, double* mu,
           double* sigsq, double* pro, double vinv) {
  const double eps = zor::nan_as_zero(*hood);
  const auto outcome =
      zor::spherical::mstep<v>(zor::matrix(x, n, p), z, G, eps, mu, sigsq, pro, vinv);
  *hood = zor::spherical::hood_of(outcome);
}

}  // namespace

// msei_: M-step of ei, one variance for all G components.
//   x (n by p) in; z (n by G) in: probabilities, out: squared distances
//   d(i,k); G in-out: |G| stored first; hood in: eps, out: log-likelihood or
//   BIG; mu (p by G), sigsq out; pro (G) out when G >= 0 on entry.
//   sigsq = sum_k W_k / (n p). eps >= 0: BIG when sigsq <= eps, after mu, pro
//   and sigsq are written. eps < 0: the density uses max(sigsq, |eps|), the
//   returned sigsq is unfloored.
//   Differs from msvi_: z keeps the distances on success too (the terms are
//   not stored).
void msei_(const double* x, double* z, const int* n, const int* p, int* G, double* hood,
           double* mu, double* sigsq, double* pro) noexcept {
  mstep<kMsei>(x, z, *n, *p, G, hood, mu, sigsq, pro, 0.0);
}

// msnei_: M-step of ei with a uniform noise component of density Vinv.
//   z is n by G+1; column G+1 is read (for pro(G+1)) and, on success, set
//   to the noise term. sigsq = sum_k W_k / (p S), S = s_1 + ... + s_G. The
//   floor is f = |eps| whatever its sign; the proportions select the mode:
//   G >= 0: BIG when sigsq <= f (pro(G+1) and column G+1 then untouched);
//   G < 0: sigsq := f when below f, stored, never fails. Then
//   pro(G+1) = (sum_i z(i,G+1)) / n (G >= 0), noise term Vinv pro(G+1), or
//   Vinv when G < 0.
//   On success z holds the terms t(i,k) and the noise term; on failure the
//   distances, column G+1 as on entry.
//   Differs from msei_: the floor is stored (equal proportions) or fails
//   (estimated ones) instead of a sign-selected mode; divides by p S, not
//   n p; stores the terms in z.
void msnei_(const double* x, double* z, const int* n, const int* p, int* G, double* hood,
            double* mu, double* sigsq, double* pro, const double* Vinv) noexcept {
  mstep<kMsnei>(x, z, *n, *p, G, hood, mu, sigsq, pro, *Vinv);
}

// msvi_: M-step of vi, a variance sigsq(k) per component.
//   Arguments as msei_; sigsq is G long. sigsq(k) = (W_k / s_k) / p, written
//   for every component whatever the outcome, as are mu and pro.
//   eps >= 0: a running minimum of the sigsq(k), from BIG, is updated after
//   each component; column k's terms t(i,k) replace its distances only while
//   that minimum is > eps; at the end BIG when eps >= minimum, z then holding
//   terms in the columns finished before the minimum fell and distances in
//   the others. eps < 0: every column gets its terms, with variance
//   max(sigsq(k), |eps|); never fails.
//   Differs from msei_: z holds the (pro-weighted) terms on success;
//   per-component test through the running minimum.
void msvi_(const double* x, double* z, const int* n, const int* p, int* G, double* hood,
           double* mu, double* sigsq, double* pro) noexcept {
  mstep<kMsvi>(x, z, *n, *p, G, hood, mu, sigsq, pro, 0.0);
}

// msnvi_: M-step of vi with a uniform noise component of density Vinv.
//   As msvi_ with z n by G+1. After the test, pro(G+1) = (sum_i z(i,G+1)) / n
//   (G >= 0) and the noise term Vinv pro(G+1) (Vinv when G < 0) is stored in
//   column G+1 as each row total starts from it. On failure column G+1 and
//   pro(G+1) keep their entry values.
//   Differs from msvi_: the noise column; -n log(G+1) with equal proportions.
void msnvi_(const double* x, double* z, const int* n, const int* p, int* G, double* hood,
            double* mu, double* sigsq, double* pro, const double* Vinv) noexcept {
  mstep<kMsnvi>(x, z, *n, *p, G, hood, mu, sigsq, pro, *Vinv);
}
