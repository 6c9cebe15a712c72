// M-steps of the general ellipsoidal models eee and vvv: means, proportions
// and covariances from conditional probabilities z, then the weighted
// densities and the log-likelihood under the estimated parameters.
//
// A covariance is built as the upper triangular factor U of the weighted,
// centred data, one observation at a time by Givens rotations, and scaled
// so that U^T U is the covariance (pooled over components for eee, per
// component for vvv). Its conditioning ratio r = smin / (smax + 1) of the
// |U_jj| is checked against sqrt(eps) (eps >= 0) or, for eps < 0, raised to
// t = sqrt(-eps) by adding a constant to U's diagonal. Densities come from
// the factor through a transposed triangular solve,
//   z(i,k) = [pro(k) *] exp(-(y^T y / 2 + c)),  U^T y = x_i - mu_k,
// with c = p L2PI / 2 + sum_j log|U_jj|; z is left unnormalised.
#include <cmath>

#include "ellipsoidal/terms.h"
#include "frame/blas.h"
#include "frame/covariance.h"
#include "frame/factor.h"
#include "frame/machine.h"
#include "frame/views.h"
#include "zor.h"

namespace {

using zor::Matrix;
using zor::Triangle;
using zor::column_sum;
using zor::log_likelihood_start;
using zor::ellipsoidal::common_terms;
using zor::ellipsoidal::component_column_terms;
using zor::ellipsoidal::component_factor;
using zor::ellipsoidal::Mode;
using zor::ellipsoidal::pooled_scatter_factor;
using zor::ellipsoidal::regularise;
using zor::ellipsoidal::select_mode;
using zor::ellipsoidal::ZeroEps;

// c0 + sum_j log|U_jj|: the log-constant of a density with factor U.
double log_constant(double c0, const Matrix<double>& U) {
  return c0 + zor::log_det_from_diagonal(U);
}

// z(i,1..G) := weighted densities under the common factor U (pro null for
// equal proportions); with noise (noise non-null) z(i,G+1) := *noise, which
// starts the row total. Returns start + sum_i log(row total).
double common_densities(const Matrix<const double>& X, const Matrix<double>& M,
                        const Matrix<double>& U, double constant, const double* pro,
                        const double* noise, const Matrix<double>& Z, int g, double start,
                        double* w) {
  common_terms(Triangle::upper, X, zor::read_only(M), zor::read_only(U), constant, pro, Z, g, w);
  return zor::ellipsoidal::common_log_likelihood<zor::Rows::unnormalised>(Z, g, noise != nullptr,
                                                                noise ? *noise : 0.0, start);
}

// Column k of z := component k's densities under its own factor U, times
// *weight unless null.
void component_densities(const Matrix<const double>& X, const double* mean,
                         const Matrix<double>& U, double constant, const double* weight,
                         const Matrix<double>& Z, int k, double* w) {
  component_column_terms(Triangle::upper, X, mean, zor::read_only(U), constant, weight, Z.col(k),
                         w);
}

// start + sum_i log(noise + z(i,1) + ... + z(i,G)), the row totals summed
// in increasing k; with noise non-null z(i,G+1) := *noise first.
double mixture_log_likelihood(const Matrix<double>& Z, int g, const double* noise, double start) {
  double loglik = start;
  for (int i = 0; i < Z.rows; ++i) {
    double total = 0.0;
    if (noise) {
      Z(i, g) = *noise;
      total = *noise;
    }
    for (int k = 0; k < g; ++k) total += Z(i, k);
    loglik += std::log(total);
  }
  return loglik;
}

// The covariance U^T U of the factor held in the upper triangle of the p-by-p
// array sigma, returned in full in sigma. It is formed in the leading p-by-p
// block of x (leading dimension n), which keeps a copy, when that block fits
// (n >= p); otherwise directly in sigma, leaving x alone.
void store_covariance(double* x, int n, double* sigma, int p) {
  const auto U = zor::matrix(sigma, p, p);
  if (n >= p) {
    const auto block = zor::matrix(x, p, p, n);
    zor::form_covariance_from_factor(U, block);
    zor::copy_block(block, U);
  } else {
    zor::form_covariance_from_factor(U, U);
  }
}

// Checking mode, one factor of several: it passes when r > bound. Written
// as "not bound >= r" so that a NaN bound (or ratio) passes, as it does in
// the eee routines, instead of skipping every component and then reporting
// success with the input weights left in z.
bool passes_check(double bound, double r) { return !(bound >= r); }

// Whether a regularising shift of a component's factor is undone once its
// densities are formed (the covariance returned is then unshifted) or kept.
enum class Shift { undone, kept };

// The components of a vvv M-step, in increasing k: slice k of Sigma (p by
// p, p = X.cols) := component k's factor scaled by 1/sqrt(s_k), its mean and
// (unless pro is null) pro(k) = s_k / n written; then column k of z := its
// weighted densities, in checking mode only when it passes (r_k > bound), in
// regularising mode always, on the factor shifted when t > r_k. Returns the
// smallest r_k (BIG when there are none).
template <Shift shift>
double component_msteps(const Matrix<const double>& X, const Matrix<double>& Z,
                        const Matrix<double>& M, double* Sigma, double* pro, const Mode& mode,
                        double c0, double big, double* w) {
  const int p = X.cols;
  const std::ptrdiff_t slice = static_cast<std::ptrdiff_t>(p) * p;
  double rcmin = big;
  for (int k = 0; k < M.cols; ++k) {
    const auto U = zor::matrix(Sigma + k * slice, p, p);
    const double s = component_factor(X, Z.col(k), M.col(k), U, w);
    if (pro) pro[k] = s / X.rows;
    const zor::DiagonalRange range = zor::diagonal_range(U);
    const double r = range.ratio();
    if (r < rcmin) rcmin = r;
    const double* weight = pro ? &pro[k] : nullptr;
    if (!mode.regularising) {
      if (passes_check(mode.bound, r)) {
        component_densities(X, M.col(k), U, log_constant(c0, U), weight, Z, k, w);
      }
      continue;  // a failing component keeps its input weights in z
    }
    if constexpr (shift == Shift::kept) {
      regularise(U, range, mode.bound);
      component_densities(X, M.col(k), U, log_constant(c0, U), weight, Z, k, w);
    } else {
      const bool shifted = mode.bound > r;
      const double amount = shifted ? zor::diagonal_shift(range, mode.bound) : 0.0;
      if (shifted) zor::shift_diagonal(U, 1.0, amount);
      component_densities(X, M.col(k), U, log_constant(c0, U), weight, Z, k, w);
      if (shifted) zor::shift_diagonal(U, -1.0, amount);
    }
  }
  return rcmin;
}

}  // namespace

// mseee_: M-step, one covariance for all G components.
//   x (n by p): in; on success its leading p-by-p block holds the covariance
//     (when n >= p; for n < p x is untouched).
//   z (n by G): in weights; on success out the weighted densities
//     pro(k) phi_k(x_i) (unnormalised; no pro(k) when G < 0).
//   G: in-out, |G| written at entry. w (p): work.
//   eps: in, mode and bound (>= 0 check: fail when sqrt(eps) >= r;
//     < 0 regularise to t = sqrt(-eps)); out r^2 of the unshifted factor.
//   hood: out, log-likelihood. mu (p by G), pro (G; not written when G < 0):
//     out. Sigma (p by p): out, the full covariance of the unshifted factor.
//   Failure (checking mode, sqrt(eps) >= r, a NaN passes): hood = BIG,
//   eps = r^2; mu and pro written, the factor U (pooled scatter / n) in the
//   upper triangle of Sigma above the caller's strict lower triangle; z and
//   x untouched.
//   Differs from msneee_: scaled by 1/sqrt(n); no noise; the diagonal shift
//   is undone before the covariance is formed.
void mseee_(double* x, double* z, const int* n, const int* p, int* G, double* eps, double* w,
            double* hood, double* mu, double* Sigma, double* pro) noexcept {
  const double big = zor::big_value();
  const double c0 = *p * zor::L2PI / 2.0;
  const double rn = 1.0 / std::sqrt(static_cast<double>(*n));
  const Mode mode = select_mode(eps, ZeroEps::checks);  // eps < 0 regularises
  const bool equal = *G < 0;
  if (equal) *G = -*G;
  const int g = *G;
  const auto X = zor::matrix(static_cast<const double*>(x), *n, *p);
  const auto Z = zor::matrix(z, *n, g);
  const auto M = zor::matrix(mu, *p, g);
  const auto U = zor::matrix(Sigma, *p, *p);
  pooled_scatter_factor(X, Z, M, equal ? nullptr : pro, U, g, w);
  zor::scale_factor_columns(U, rn);
  const zor::DiagonalRange range = zor::diagonal_range(U);
  const double r = range.ratio();
  if (!mode.regularising && mode.bound >= r) {  // equality fails; a NaN passes
    *eps = r * r;
    *hood = big;
    return;
  }
  const bool shifted = mode.regularising && mode.bound > r;
  const double shift = shifted ? zor::diagonal_shift(range, mode.bound) : 0.0;
  if (shifted) zor::shift_diagonal(U, 1.0, shift);
  *hood = common_densities(X, M, U, log_constant(c0, U), equal ? nullptr : pro, nullptr, Z, g,
                           log_likelihood_start(equal, *n, g), w);
  if (shifted) zor::shift_diagonal(U, -1.0, shift);  // the covariance returned is unshifted
  store_covariance(x, *n, Sigma, *p);
  *eps = r * r;
}

// msneee_: M-step of eee with a uniform noise component of density Vinv.
//   As mseee_, with z n by G+1 (noise weights in column G+1) and pro of
//   length G+1: pro(G+1) := sum_i z(i,G+1) / n after the components (also
//   on failure). The pooled scatter is scaled by 1/sqrt(S), S the total
//   Gaussian weight. Densities: z(i,G+1) := t0 = pro(G+1) Vinv (Vinv when
//   G < 0) starts each row total; with G < 0 hood starts at -n log(G+1).
//   Failure: as mseee_.
//   Differs from mseee_: the noise column and scaling by 1/sqrt(S); a
//   shifted factor stays shifted, so Sigma is the shifted covariance.
void msneee_(double* x, double* z, const int* n, const int* p, int* G, double* eps, double* w,
             double* hood, double* mu, double* Sigma, double* pro, const double* Vinv) noexcept {
  const double big = zor::big_value();
  const double c0 = *p * zor::L2PI / 2.0;
  const Mode mode = select_mode(eps, ZeroEps::checks);  // eps < 0 regularises
  const bool equal = *G < 0;
  if (equal) *G = -*G;
  const int g = *G;
  const auto X = zor::matrix(static_cast<const double*>(x), *n, *p);
  const auto Z = zor::matrix(z, *n, g + 1);
  const auto M = zor::matrix(mu, *p, g);
  const auto U = zor::matrix(Sigma, *p, *p);
  const double gaussian_weight = pooled_scatter_factor(X, Z, M, equal ? nullptr : pro, U, g, w);
  if (!equal) pro[g] = column_sum(Z, g) / *n;
  const double noise = equal ? *Vinv : pro[g] * *Vinv;
  zor::scale_factor_columns(U, 1.0 / std::sqrt(gaussian_weight));
  const zor::DiagonalRange range = zor::diagonal_range(U);
  const double r = range.ratio();
  if (!mode.regularising && mode.bound >= r) {  // equality fails; a NaN passes
    *eps = r * r;
    *hood = big;
    return;
  }
  if (mode.regularising) regularise(U, range, mode.bound);  // the shift is kept
  *hood = common_densities(X, M, U, log_constant(c0, U), equal ? nullptr : pro, &noise, Z, g,
                           log_likelihood_start(equal, *n, g + 1), w);
  store_covariance(x, *n, Sigma, *p);
  *eps = r * r;
}

// msvvv_: M-step, a covariance per component (slice k of Sigma, p by p by G).
//   x (n by p): in; on success its leading p-by-p block holds the last
//     component's covariance (when n >= p; for n < p x is untouched).
//   z (n by G): in weights; out weighted densities of the components
//     computed (unnormalised).
//   G: in-out, |G| at entry. w (p): work. eps: in mode and bound as mseee_;
//     out rcmin^2, the smallest ratio over the components, before shifts.
//   hood: out, log-likelihood. mu (p by G), pro (G; not when G < 0): out.
//   Sigma: out, slice k the full covariance of component k (unshifted).
//   Per component: its factor is scaled by 1/sqrt(s_k) and, in checking
//   mode, its densities are computed only when it passes (r_k > sqrt(eps));
//   in regularising mode always, with the factor shifted when t > r_k and
//   the shift undone afterwards.
//   Failure (checking mode, sqrt(eps) >= rcmin): hood = BIG, eps = rcmin^2;
//   mu, pro and every factor (upper triangle of its slice) written; the
//   columns of z of the passing components hold densities, the others their
//   input weights; x untouched.
//   A NaN eps disables the test, as it does in mseee_: every component's
//   densities are computed.
//   Differs from msnvvv_: no noise; the shift is undone.
void msvvv_(double* x, double* z, const int* n, const int* p, int* G, double* eps, double* w,
            double* hood, double* mu, double* Sigma, double* pro) noexcept {
  const double big = zor::big_value();
  const double c0 = *p * zor::L2PI / 2.0;
  const Mode mode = select_mode(eps, ZeroEps::checks);  // eps < 0 regularises
  const bool equal = *G < 0;
  if (equal) *G = -*G;
  const int g = *G;
  const auto X = zor::matrix(static_cast<const double*>(x), *n, *p);
  const auto Z = zor::matrix(z, *n, g);
  const auto M = zor::matrix(mu, *p, g);
  const std::ptrdiff_t slice = static_cast<std::ptrdiff_t>(*p) * *p;
  // A shift is undone: the covariances returned are unshifted.
  const double rcmin =
      component_msteps<Shift::undone>(X, Z, M, Sigma, equal ? nullptr : pro, mode, c0, big, w);
  if (!mode.regularising && mode.bound >= rcmin) {  // equality fails
    *eps = rcmin * rcmin;
    *hood = big;
    return;
  }
  *hood = mixture_log_likelihood(Z, g, nullptr, log_likelihood_start(equal, *n, g));
  for (int k = 0; k < g; ++k) store_covariance(x, *n, Sigma + k * slice, *p);
  *eps = rcmin * rcmin;
}

// msnvvv_: M-step of vvv with a uniform noise component of density Vinv.
//   As msvvv_, with z n by G+1 and pro of length G+1: after the components
//   (also on failure) pro(G+1) := sum_i z(i,G+1) / n and t0 = pro(G+1) Vinv
//   (Vinv when G < 0). z(i,G+1) := t0 starts each row total; with G < 0
//   hood starts at -n log(G+1). On failure the noise column keeps its input.
//   Differs from msvvv_: the noise column; a shifted factor stays shifted,
//   so that component's covariance is the shifted one.
void msnvvv_(double* x, double* z, const int* n, const int* p, int* G, double* eps, double* w,
             double* hood, double* mu, double* Sigma, double* pro, const double* Vinv) noexcept {
  const double big = zor::big_value();
  const double c0 = *p * zor::L2PI / 2.0;
  const Mode mode = select_mode(eps, ZeroEps::checks);  // eps < 0 regularises
  const bool equal = *G < 0;
  if (equal) *G = -*G;
  const int g = *G;
  const auto X = zor::matrix(static_cast<const double*>(x), *n, *p);
  const auto Z = zor::matrix(z, *n, g + 1);
  const auto M = zor::matrix(mu, *p, g);
  const std::ptrdiff_t slice = static_cast<std::ptrdiff_t>(*p) * *p;
  // A shift is kept: a shifted factor's covariance is the shifted one.
  const double rcmin =
      component_msteps<Shift::kept>(X, Z, M, Sigma, equal ? nullptr : pro, mode, c0, big, w);
  if (!equal) pro[g] = column_sum(Z, g) / *n;
  const double noise = equal ? *Vinv : pro[g] * *Vinv;
  if (!mode.regularising && mode.bound >= rcmin) {  // equality fails
    *eps = rcmin * rcmin;
    *hood = big;
    return;
  }
  *hood = mixture_log_likelihood(Z, g, &noise, log_likelihood_start(equal, *n, g + 1));
  for (int k = 0; k < g; ++k) store_covariance(x, *n, Sigma + k * slice, *p);
  *eps = rcmin * rcmin;
}
