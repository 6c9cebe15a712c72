// EM for the general ellipsoidal models eee and vvv, with and without a
// uniform noise component.
//
// Every iteration is an M-step (covariance factor U by Givens rotations,
// conditioning ratio r = smin / (smax + 1) of |U_jj|, optional diagonal
// shift) followed by an E-step on that same factor: densities
// exp(-(y^T y / 2 + c)) with U^T y = x_i - mu_k, so no Cholesky
// factorisation is needed. The log-likelihood driving convergence is the
// plain sum of log row totals (without -n log G for equal proportions).
#include <cmath>

#include "ellipsoidal/terms.h"
#include "frame/blas.h"
#include "frame/covariance.h"
#include "frame/em.h"
#include "frame/factor.h"
#include "frame/machine.h"
#include "frame/views.h"
#include "zor.h"

namespace {

using zor::Matrix;
using zor::Triangle;
using zor::ellipsoidal::common_terms;
using zor::ellipsoidal::component_column_terms;
using zor::ellipsoidal::component_factor;
using zor::ellipsoidal::Mode;
using zor::ellipsoidal::pooled_scatter_factor;
using zor::ellipsoidal::regularise;
using zor::ellipsoidal::select_mode;
using zor::ellipsoidal::ZeroEps;

double min_ratio(double current, double r) { return r < current ? r : current; }

// E-step of eee on the factor U: for every row the G weighted terms (pro
// null for equal proportions), with noise (non-null) z(i,G+1) := *noise
// starting the total; the row is scaled by 1/total over its count entries.
// Returns sum_i log(total).
double common_estep(const Matrix<const double>& X, const Matrix<double>& M,
                    const Matrix<double>& U, double constant, const double* pro,
                    const double* noise, const Matrix<double>& Z, int g, double* w) {
  common_terms(Triangle::upper, X, zor::read_only(M), zor::read_only(U), constant, pro, Z, g, w);
  return zor::ellipsoidal::common_log_likelihood<zor::Rows::normalised>(Z, g, noise != nullptr,
                                                              noise ? *noise : 0.0, 0.0);
}

// out(i) := exp(-(y^T y / 2 + c_k)) for every row, times *weight unless
// null; c_k from c0 and U's diagonal.
void component_terms(const Matrix<const double>& X, const double* mk, const Matrix<double>& U,
                     double c0, const double* weight, double* out, double* w) {
  const double constant = c0 + zor::log_det_from_diagonal(U);
  component_column_terms(Triangle::upper, X, mk, zor::read_only(U), constant, weight, out, w);
}

// One vvv M-step with its densities. Checking mode: component k's terms go
// to column k of dens when it passes (r_k > bound; a NaN bound passes, so
// dens is never read unwritten), and are skipped otherwise. Regularising
// mode: the factor is shifted when t > r_k and the terms go straight into
// column k of z (which later components do not read). Returns the smallest
// r_k.
double component_mstep(const Matrix<const double>& X, const Matrix<double>& Z,
                       const Matrix<double>& dens, double* mk, const Matrix<double>& U,
                       const Mode& mode, double c0, bool equal, int g, double big, double* w) {
  double rmin = big;
  for (int k = 0; k < g; ++k) {
    const double s = component_factor(X, Z.col(k), mk, U, w);
    const zor::DiagonalRange range = zor::diagonal_range(U);
    const double r = range.ratio();
    rmin = min_ratio(rmin, r);
    const double proportion = s / X.rows;
    const double* weight = equal ? nullptr : &proportion;
    if (!mode.regularising) {
      if (!(mode.bound >= r)) {  // r > bound, with a NaN passing
        component_terms(X, mk, U, c0, weight, dens.col(k), w);
      }
      continue;
    }
    regularise(U, range, mode.bound);
    component_terms(X, mk, U, c0, weight, Z.col(k), w);
  }
  return rmin;
}

// E-step completion of vvv: the terms (copied from dens in checking mode)
// summed per row after the noise term (non-null), logged, and the row
// scaled. Returns sum_i log(total).
double component_estep(const Matrix<double>& Z, const Matrix<double>& dens, bool copy,
                       const double* noise, int g) {
  const int count = noise ? g + 1 : g;
  double loglik = 0.0;
  for (int i = 0; i < Z.rows; ++i) {
    double total = 0.0;
    if (noise) {
      Z(i, g) = *noise;
      total = *noise;
    }
    for (int k = 0; k < g; ++k) {
      if (copy) Z(i, k) = dens(i, k);
      total += Z(i, k);
    }
    loglik += std::log(total);
    zor::normalise_row(Z, i, count, total);
  }
  return loglik;
}

// (sum_i z(i,G+1) / n) Vinv: the noise term with estimated proportions.
double noise_term(const Matrix<double>& Z, int g, double Vinv) {
  return zor::column_sum(Z, g) / Z.rows * Vinv;
}

}  // namespace

// meeee_: EM for eee, one covariance for all G components.
//   x (n by p): in. z (n by G): in starting probabilities (weights as they
//     are); out those of the last completed E-step.
//   G: in-out, |G| before the first iteration.
//   eps: in, < 0 regularising (target t = sqrt(-eps), shift kept), >= 0
//     checking (stop when sqrt(eps) >= r); out rcmin^2, the smallest ratio
//     of all M-steps, before shifts.
//   tol: in (negative or NaN clamped to 0 and written back); out the last
//     relative change, or the clamped entry value if the first M-step fails.
//   maxi: in limit (< 1: return, nothing written); out iterations performed.
//   mu (p by G), pro (G; not when G < 0): out, from the last M-step.
//   Sigma (p by p): out, the factor U of the last M-step (shifted if it
//     was) in the upper triangle; the strict lower triangle is untouched.
//   w (p): work.
//   Failure: the check ends the loop right after the failing M-step; z then
//   holds the previous E-step and the returned eps <= the entry eps.
//   Differs from meneee_: scaled by 1/sqrt(n); no noise; eps returns the
//   smallest ratio of all M-steps.
void meeee_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
            double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* w) noexcept {
  if (!zor::em_runs(*maxi)) return;
  *tol = zor::clamped_at_zero(*tol);
  const double big = zor::big_value();
  const double c0 = *p * zor::L2PI / 2.0;
  double rcmin = big;
  const Mode mode = select_mode(eps, ZeroEps::checks);
  const bool equal = *G < 0;
  if (equal) *G = -*G;
  const int g = *G;
  const auto X = zor::matrix(x, *n, *p);
  const auto Z = zor::matrix(z, *n, g);
  const auto M = zor::matrix(mu, *p, g);
  const auto U = zor::matrix(Sigma, *p, *p);
  const double* weights = equal ? nullptr : pro;
  zor::EmIteration em(*tol, *maxi, big);
  for (;;) {
    pooled_scatter_factor(X, Z, M, equal ? nullptr : pro, U, g, w);
    zor::scale_factor_columns(U, 1.0 / std::sqrt(static_cast<double>(*n)));
    const zor::DiagonalRange range = zor::diagonal_range(U);
    rcmin = min_ratio(rcmin, range.ratio());
    if (!mode.regularising && mode.bound >= range.ratio()) break;  // equality stops; a NaN passes
    if (mode.regularising) regularise(U, range, mode.bound);
    const double constant = c0 + zor::log_det_from_diagonal(U);
    if (em.converged_or_done(common_estep(X, M, U, constant, weights, nullptr, Z, g, w))) break;
  }
  em.write_back(tol, maxi);
  *eps = rcmin * rcmin;
}

// meneee_: EM for eee with a uniform noise component of density Vinv.
//   As meeee_, with z n by G+1 (noise in column G+1). The pooled scatter is
//   scaled by 1/sqrt(S), S the total Gaussian weight; the noise term
//   t0 = (sum_i z(i,G+1) / n) Vinv from the z the M-step used (Vinv when
//   G < 0) is z(i,G+1) before each row is scaled over G+1 entries.
//   pro: out entries 1..G only; pro(G+1) keeps its input.
//   eps: out r^2 of the last M-step performed, before any shift.
//   Differs from meeee_: the noise column; scaling by 1/sqrt(S); eps from
//   the last M-step, not the smallest of all.
void meneee_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
             double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* w,
             const double* Vinv) noexcept {
  if (!zor::em_runs(*maxi)) return;
  *tol = zor::clamped_at_zero(*tol);
  const double big = zor::big_value();
  const double c0 = *p * zor::L2PI / 2.0;
  double last_ratio = big;
  const Mode mode = select_mode(eps, ZeroEps::checks);
  const bool equal = *G < 0;
  if (equal) *G = -*G;
  const int g = *G;
  const auto X = zor::matrix(x, *n, *p);
  const auto Z = zor::matrix(z, *n, g + 1);
  const auto M = zor::matrix(mu, *p, g);
  const auto U = zor::matrix(Sigma, *p, *p);
  const double* weights = equal ? nullptr : pro;
  zor::EmIteration em(*tol, *maxi, big);
  for (;;) {
    const double S = pooled_scatter_factor(X, Z, M, equal ? nullptr : pro, U, g, w);
    zor::scale_factor_columns(U, 1.0 / std::sqrt(S));
    const zor::DiagonalRange range = zor::diagonal_range(U);
    last_ratio = range.ratio();
    if (!mode.regularising && mode.bound >= last_ratio) break;  // equality stops; a NaN passes
    if (mode.regularising) regularise(U, range, mode.bound);
    const double noise = equal ? *Vinv : noise_term(Z, g, *Vinv);
    const double constant = c0 + zor::log_det_from_diagonal(U);
    if (em.converged_or_done(common_estep(X, M, U, constant, weights, &noise, Z, g, w))) break;
  }
  em.write_back(tol, maxi);
  *eps = last_ratio * last_ratio;
}

// mevvv_: EM for vvv, one covariance per component; no parameters returned.
//   x, z, n, p, G, tol, maxi: as meeee_.
//   eps: in, <= 0 regularising (so eps = 0 never shifts and never stops),
//     > 0 checking (stop when some r_k <= sqrt(eps)); out the smallest r_k^2
//     of the last M-step performed, before shifts.
//   dens (n by G): scratch, the terms of the checking mode. mk (p), U (p by
//     p): scratch, mean and factor of the component being processed. w (p).
//   Proportions s_k / n weigh the terms unless G < 0; they are not stored.
//   Failure: as meeee_; z holds the previous E-step.
//   Differs from menvvv_: eps = 0 regularises; no noise; eps from the last
//   M-step, not the smallest of all.
void mevvv_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
            double* tol, int* maxi, double* dens, double* mk, double* U, double* w) noexcept {
  if (!zor::em_runs(*maxi)) return;
  *tol = zor::clamped_at_zero(*tol);
  const double big = zor::big_value();
  const double c0 = *p * zor::L2PI / 2.0;
  double rcmin = big;
  double rmin = big;
  const Mode mode = select_mode(eps, ZeroEps::regularises);  // eps <= 0
  const bool equal = *G < 0;
  if (equal) *G = -*G;
  const int g = *G;
  const auto X = zor::matrix(x, *n, *p);
  const auto Z = zor::matrix(z, *n, g);
  const auto D = zor::matrix(dens, *n, g);
  const auto F = zor::matrix(U, *p, *p);
  zor::EmIteration em(*tol, *maxi, big);
  for (;;) {
    rmin = component_mstep(X, Z, D, mk, F, mode, c0, equal, g, big, w);
    rcmin = min_ratio(rcmin, rmin);
    if (!mode.regularising && rcmin <= mode.bound) break;  // z keeps the previous E-step
    const double loglik = component_estep(Z, D, !mode.regularising, nullptr, g);
    if (em.converged_or_done(loglik)) break;
  }
  em.write_back(tol, maxi);
  *eps = rmin * rmin;
}

// menvvv_: EM for vvv with a uniform noise component of density Vinv.
//   As mevvv_, with z n by G+1; the noise term (sum_i z(i,G+1) / n) Vinv
//   from the previous E-step's noise column (Vinv when G < 0) is z(i,G+1)
//   before each row is scaled over G+1 entries; dens stays n by G.
//   eps: in, < 0 regularising, >= 0 checking; out rcmin^2, the smallest
//   ratio over all components of all M-steps, before shifts.
//   Differs from mevvv_: the noise column; eps = 0 checks; eps is the
//   smallest ratio of all M-steps.
void menvvv_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
             double* tol, int* maxi, double* dens, double* mk, double* U, double* w,
             const double* Vinv) noexcept {
  if (!zor::em_runs(*maxi)) return;
  *tol = zor::clamped_at_zero(*tol);
  const double big = zor::big_value();
  const double c0 = *p * zor::L2PI / 2.0;
  double rcmin = big;
  const Mode mode = select_mode(eps, ZeroEps::checks);  // eps < 0
  const bool equal = *G < 0;
  if (equal) *G = -*G;
  const int g = *G;
  const auto X = zor::matrix(x, *n, *p);
  const auto Z = zor::matrix(z, *n, g + 1);
  const auto D = zor::matrix(dens, *n, g);
  const auto F = zor::matrix(U, *p, *p);
  zor::EmIteration em(*tol, *maxi, big);
  for (;;) {
    rcmin = min_ratio(rcmin, component_mstep(X, Z, D, mk, F, mode, c0, equal, g, big, w));
    if (!mode.regularising && rcmin <= mode.bound) break;  // z keeps the previous E-step
    const double noise = equal ? *Vinv : noise_term(Z, g, *Vinv);
    const double loglik = component_estep(Z, D, !mode.regularising, &noise, g);
    if (em.converged_or_done(loglik)) break;
  }
  em.write_back(tol, maxi);
  *eps = rcmin * rcmin;
}
