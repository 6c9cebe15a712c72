// EM for the spherical models: the M-step and E-step of the single-step
// routines carried out inline, iteration after iteration, from the
// conditional probabilities the caller supplies in z.
//
// Each iteration forms every component mean in the single vector mu, the
// squared distances d(i,k) and the variance(s); the E-step then turns the
// stored distances into terms, sums each row, normalises it and adds the log
// of its total to L. L is the plain sum of log row totals: with equal
// proportions it omits the constant -n log G (or -n log(G+1)) that the
// single-step routines include. The constant cancels in L_prev - L but not
// in the denominator 1 + |L| of the relative change.
//
// Two ways of working, selected by eps before the loop:
//  - stopping mode: the distances (and for vi the terms) go into the work
//    array w, so a degeneracy stop, which skips the E-step, leaves z holding
//    the probabilities from before the stopping iteration;
//  - the other mode never stops for degeneracy and works in place in z.
// The loop control (counter, relative change, stops, write-back of tol and
// maxi) is the shared EM frame; a degeneracy stop in the first iteration
// leaves tol at its clamped entry value.
#include <cmath>

#include "frame/covariance.h"
#include "frame/em.h"
#include "frame/mixture.h"
#include "frame/machine.h"
#include "frame/views.h"
#include "spherical/terms.h"
#include "zor.h"

namespace {

using zor::Matrix;
using zor::column_sum;
using zor::spherical::bound_or_zero;
using zor::spherical::component_moments;
using zor::spherical::distances_to_terms;
using zor::spherical::floored;
using zor::spherical::log_likelihood_of_distances;
using zor::spherical::log_likelihood_of_terms;
using zor::Rows;

// The noise term of an iteration: the mean of the noise column as the
// previous E-step left it (or as supplied), times Vinv; Vinv alone with
// equal proportions.
double noise_term(const Matrix<double>& Z, int g, bool equal, double Vinv) {
  if (equal) return Vinv;
  return column_sum(Z, g) / Z.rows * Vinv;
}

// E-step of the ei models from the distances D (D may be z itself): z(i,k)
// := [pro(k)] exp(...) for k = 1..g, z(i,g+1) := noise when with_noise, the
// row normalised over its count entries. Returns sum_i log(row total), each
// total starting at the noise term (0 without noise) and adding k = 1..g.
double ei_estep(const Matrix<const double>& D, const Matrix<double>& Z, int g, double sigsq,
                const double* pro, bool with_noise, double noise, int p) {
  const auto stored_distance = [&](int i, int k) { return D(i, k); };
  return log_likelihood_of_distances<Rows::normalised>(Z, g, p, sigsq, pro, with_noise, noise, 0.0,
                                                       stored_distance);
}

// E-step of the vi models from the terms T the M-step formed (T may be z
// itself): z(i,k) := T(i,k), z(i,g+1) := noise first when with_noise, and
// the row normalised. Returns sum_i log(row total).
double vi_estep(const Matrix<const double>& T, const Matrix<double>& Z, int g, bool with_noise,
                double noise) {
  if (T.data != Z.data) {  // terms formed in the work array
    for (int k = 0; k < g; ++k) {
      for (int i = 0; i < Z.rows; ++i) Z(i, k) = T(i, k);
    }
  }
  return log_likelihood_of_terms<Rows::normalised>(Z, g, with_noise, noise, 0.0);
}

// M-step of the ei models: every mean into mu (the last one stays), the
// proportions s_k / n into pro unless it is null, distances into D; returns
// the z-weighted sum of the distances and adds s_k to gaussian_weight.
double ei_mstep(const Matrix<const double>& X, const Matrix<double>& Z, const Matrix<double>& D,
                int g, double* mu, double* pro, double& gaussian_weight) {
  double weighted = 0.0;
  for (int k = 0; k < g; ++k) {
    gaussian_weight +=
        component_moments(X, Z.col(k), mu, pro ? &pro[k] : nullptr, D.col(k), weighted);
  }
  return weighted;
}

// M-step of the vi models: for each component the mean into mu, the
// variance (W_k / s_k) / p and, when its density is wanted, its terms in
// place of its distances in T. In stopping mode (floor_mode false) a
// component's terms are formed only when its variance is above the bound;
// otherwise always, with variance max(sigsq(k), bound). Returns the smallest
// variance, unfloored, starting from big.
double vi_mstep(const Matrix<const double>& X, const Matrix<double>& Z, const Matrix<double>& T,
                int g, double* mu, bool equal, bool floor_mode, double bound, double big) {
  double smallest = big;
  for (int k = 0; k < g; ++k) {
    double proportion = 0.0;
    double weighted = 0.0;
    const double s = component_moments(X, Z.col(k), mu, &proportion, T.col(k), weighted);
    const double sigsq = weighted / s / X.cols;
    if (sigsq < smallest) smallest = sigsq;
    const double* weight = equal ? nullptr : &proportion;
    if (floor_mode) {
      distances_to_terms(T.col(k), X.rows, X.cols, floored(sigsq, bound), weight);
    } else if (sigsq > bound) {  // a component at the bound stops the loop below
      distances_to_terms(T.col(k), X.rows, X.cols, sigsq, weight);
    }
  }
  return smallest;
}

}  // namespace

// meei_: EM for ei, one variance for all G components.
//   x (n by p) in; z (n by G) in: starting probabilities, out: those of the
//   last completed E-step; G in-out (|G| stored); eps in: floor, clamped at
//   0 and written back, out: sigsq of the last M-step; tol in: tolerance,
//   clamped at 0 and written back, out: last relative change; maxi in:
//   iteration limit, out: iterations performed; w (n by G) work, used only
//   when eps > 0; mu (p) out: mean of component G of the last M-step; pro
//   (G) out when G >= 0: proportions of the last M-step.
//   maxi < 1: returns at once, nothing written. eps > 0: stops, before the
//   E-step, when sigsq <= eps (z then as before that iteration); eps = 0: no
//   test and no floor.
//   Differs from menei_: clamps eps, and eps = 0 selects the mode without a
//   test; divides by n p.
void meei_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
           double* tol, int* maxi, double* w, double* mu, double* pro) noexcept {
  if (!zor::em_runs(*maxi)) return;
  *tol = zor::clamped_at_zero(*tol);
  *eps = zor::clamped_at_zero(*eps);  // this routine alone clamps eps as well
  const double big = zor::big_value();
  zor::EmIteration em(*tol, *maxi, big);
  const double bound = *eps;
  const bool stopping = bound > 0.0;
  const bool equal = *G < 0;
  if (equal) *G = -*G;
  const int g = *G;
  const auto X = zor::matrix(x, *n, *p);
  const auto Z = zor::matrix(z, *n, g);
  const auto D = stopping ? zor::matrix(w, *n, g) : Z;
  double* proportions = equal ? nullptr : pro;
  double sigsq = 0.0;
  for (;;) {
    double gaussian_weight = 0.0;
    const double weighted = ei_mstep(X, Z, D, g, mu, proportions, gaussian_weight);
    sigsq = weighted / (static_cast<double>(*n) * *p);
    if (stopping && sigsq <= bound) break;  // equality stops
    const double loglik = ei_estep(zor::read_only(D), Z, g, sigsq, proportions, false, 0.0, *p);
    if (em.converged_or_done(loglik)) break;
  }
  em.write_back(tol, maxi);
  *eps = sigsq;
}

// menei_: EM for ei with a uniform noise component of density Vinv.
//   As meei_ with z n by G+1 and these differences. eps >= 0 (a NaN counts
//   as 0): stopping mode, stop when sigsq <= eps, also for eps = 0. eps < 0:
//   eps := -eps written back; sigsq := max(sigsq, eps) before each E-step,
//   never stops. sigsq = sum W_k / (p S), S the total Gaussian weight. Noise
//   term each iteration: mean of column G+1 as the previous E-step left it,
//   times Vinv (Vinv when G < 0); the noise proportion is never stored.
//   eps out: sigsq of the last M-step after the floor.
//   Differs from meei_: eps is not clamped, eps = 0 is a stopping bound, and
//   the floor mode uses |eps|.
void menei_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
            double* tol, int* maxi, double* w, double* mu, double* pro,
            const double* Vinv) noexcept {
  if (!zor::em_runs(*maxi)) return;
  *tol = zor::clamped_at_zero(*tol);
  const double big = zor::big_value();
  zor::EmIteration em(*tol, *maxi, big);
  double bound = bound_or_zero(*eps);
  const bool stopping = bound >= 0.0;
  if (!stopping) {
    bound = -bound;
    *eps = bound;
  }
  const bool equal = *G < 0;
  if (equal) *G = -*G;
  const int g = *G;
  const auto X = zor::matrix(x, *n, *p);
  const auto Z = zor::matrix(z, *n, g + 1);
  const auto D = stopping ? zor::matrix(w, *n, g) : zor::matrix(z, *n, g);
  double* proportions = equal ? nullptr : pro;
  double sigsq = 0.0;
  for (;;) {
    const double noise = noise_term(Z, g, equal, *Vinv);
    double gaussian_weight = 0.0;
    const double weighted = ei_mstep(X, Z, D, g, mu, proportions, gaussian_weight);
    sigsq = weighted / (*p * gaussian_weight);
    if (stopping) {
      if (sigsq <= bound) break;  // equality stops, at a zero bound too
    } else {
      sigsq = floored(sigsq, bound);
    }
    const double loglik = ei_estep(zor::read_only(D), Z, g, sigsq, proportions, true, noise, *p);
    if (em.converged_or_done(loglik)) break;
  }
  em.write_back(tol, maxi);
  *eps = sigsq;
}

// mevi_: EM for vi, a variance per component.
//   Arguments as meei_ without pro (the proportions s_k / n are used inside
//   each iteration only). eps > 0: stopping mode in w: component k's terms
//   are formed only when sigsq(k) > eps, and the loop stops before the E-step
//   when the smallest sigsq(k) of the iteration is <= eps. eps <= 0 (a NaN
//   counts as 0): eps := -eps written back, densities use max(sigsq(k),
//   eps), never stops; works in z. eps out: the smallest sigsq(k) of the
//   last M-step, unfloored.
//   Differs from menvi_: no noise column.
void mevi_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
           double* tol, int* maxi, double* w, double* mu) noexcept {
  if (!zor::em_runs(*maxi)) return;
  *tol = zor::clamped_at_zero(*tol);
  const double big = zor::big_value();
  zor::EmIteration em(*tol, *maxi, big);
  double bound = bound_or_zero(*eps);
  const bool stopping = bound > 0.0;
  if (!stopping) {
    bound = -bound;
    *eps = bound;
  }
  const bool equal = *G < 0;
  if (equal) *G = -*G;
  const int g = *G;
  const auto X = zor::matrix(x, *n, *p);
  const auto Z = zor::matrix(z, *n, g);
  const auto T = stopping ? zor::matrix(w, *n, g) : Z;
  double smallest = big;
  for (;;) {
    smallest = vi_mstep(X, Z, T, g, mu, equal, !stopping, bound, big);
    if (stopping && smallest <= bound) break;  // equality stops
    const double loglik = vi_estep(zor::read_only(T), Z, g, false, 0.0);
    if (em.converged_or_done(loglik)) break;
  }
  em.write_back(tol, maxi);
  *eps = smallest;
}

// menvi_: EM for vi with a uniform noise component of density Vinv.
//   As mevi_ with z n by G+1; the noise term of each iteration (mean of
//   column G+1 as the previous E-step left it, times Vinv; Vinv when G < 0)
//   is stored in z(i,G+1) before the row is summed and normalised.
//   Differs from mevi_: the noise column.
void menvi_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
            double* tol, int* maxi, double* w, double* mu, const double* Vinv) noexcept {
  if (!zor::em_runs(*maxi)) return;
  *tol = zor::clamped_at_zero(*tol);
  const double big = zor::big_value();
  zor::EmIteration em(*tol, *maxi, big);
  double bound = bound_or_zero(*eps);
  const bool stopping = bound > 0.0;
  if (!stopping) {
    bound = -bound;
    *eps = bound;
  }
  const bool equal = *G < 0;
  if (equal) *G = -*G;
  const int g = *G;
  const auto X = zor::matrix(x, *n, *p);
  const auto Z = zor::matrix(z, *n, g + 1);
  const auto T = stopping ? zor::matrix(w, *n, g) : zor::matrix(z, *n, g);
  double smallest = big;
  for (;;) {
    const double noise = noise_term(Z, g, equal, *Vinv);
    smallest = vi_mstep(X, Z, T, g, mu, equal, !stopping, bound, big);
    if (stopping && smallest <= bound) break;  // equality stops
    const double loglik = vi_estep(zor::read_only(T), Z, g, true, noise);
    if (em.converged_or_done(loglik)) break;
  }
  em.write_back(tol, maxi);
  *eps = smallest;
}
