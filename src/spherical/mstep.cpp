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
#include <cmath>

#include "frame/covariance.h"
#include "frame/mixture.h"
#include "frame/machine.h"
#include "frame/views.h"
#include "spherical/terms.h"
#include "zor.h"

namespace {

using zor::Matrix;
using zor::column_sum;
using zor::spherical::log_likelihood_start;
using zor::spherical::bound_or_zero;
using zor::spherical::component_moments;
using zor::spherical::distances_to_terms;
using zor::spherical::floored;
using zor::spherical::log_constant;
using zor::spherical::log_likelihood_of_distances;
using zor::spherical::log_likelihood_of_terms;
using zor::Rows;
using zor::spherical::spherical_term;

// Per-component variance (W_k / s_k) / p.
double component_variance(double weighted, double s, int p) { return weighted / s / p; }

// The per-component part of the vi M-steps, components in increasing k:
// mean, proportion, distances and sigsq(k); then column k's terms, always in
// floor mode (variance max(sigsq(k), |eps|)), and in failure mode only while
// the running minimum of the variances, returned, is still above eps.
double fit_vi_components(const Matrix<const double>& X, const Matrix<double>& Z,
                         const Matrix<double>& M, double* sigsq, double* pro, double eps,
                         bool floor_mode, double big) {
  double smallest = big;
  for (int k = 0; k < M.cols; ++k) {
    double* weight = pro ? &pro[k] : nullptr;
    double weighted = 0.0;
    // column k of z becomes the distances
    const double s = component_moments(X, Z.col(k), M.col(k), weight, Z.col(k), weighted);
    sigsq[k] = component_variance(weighted, s, X.cols);
    if (floor_mode) {
      distances_to_terms(Z.col(k), X.rows, X.cols, floored(sigsq[k], -eps), weight);
      continue;
    }
    if (sigsq[k] < smallest) smallest = sigsq[k];  // a NaN variance leaves it
    if (smallest > eps) distances_to_terms(Z.col(k), X.rows, X.cols, sigsq[k], weight);
  }
  return smallest;
}

// The noise term of the noise models: with estimated proportions pro(g+1)
// := (sum_i z(i,g+1)) / n, stored, and the term is Vinv pro(g+1); with
// equal proportions Vinv alone, pro(g+1) untouched.
double stored_noise_term(const Matrix<double>& Z, int g, bool equal, double Vinv, double* pro) {
  if (equal) return Vinv;
  pro[g] = column_sum(Z, g) / Z.rows;
  return Vinv * pro[g];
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
  const double eps = bound_or_zero(*hood);
  const double big = zor::big_value();
  const bool equal = *G < 0;
  if (equal) *G = -*G;
  const int g = *G;
  const auto X = zor::matrix(x, *n, *p);
  const auto M = zor::matrix(mu, *p, g);
  const auto Z = zor::matrix(z, *n, g);
  double weighted = 0.0;  // one sum over all components and rows
  for (int k = 0; k < g; ++k) {  // column k of z becomes the distances
    component_moments(X, Z.col(k), M.col(k), equal ? nullptr : &pro[k], Z.col(k), weighted);
  }
  *sigsq = weighted / (static_cast<double>(*n) * *p);
  double v = *sigsq;
  if (eps < 0.0) {
    v = floored(*sigsq, -eps);  // never fails
  } else if (*sigsq <= eps) {  // equality fails
    *hood = big;
    return;
  }
  const double constant = log_constant(*p, v);
  double loglik = log_likelihood_start(equal, *n, g);
  for (int i = 0; i < *n; ++i) {
    double total = 0.0;
    for (int k = 0; k < g; ++k) {
      double t = spherical_term(Z(i, k), v, constant);
      if (!equal) t *= pro[k];
      total += t;
    }
    loglik += std::log(total);
  }
  *hood = loglik;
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
  const double floor = std::fabs(bound_or_zero(*hood));  // the sign of eps selects nothing here
  const double big = zor::big_value();
  const bool equal = *G < 0;
  if (equal) *G = -*G;
  const int g = *G;
  const auto X = zor::matrix(x, *n, *p);
  const auto M = zor::matrix(mu, *p, g);
  const auto Z = zor::matrix(z, *n, g + 1);
  double weighted = 0.0;
  double gaussian_weight = 0.0;
  for (int k = 0; k < g; ++k) {
    gaussian_weight +=
        component_moments(X, Z.col(k), M.col(k), equal ? nullptr : &pro[k], Z.col(k), weighted);
  }
  *sigsq = weighted / (*p * gaussian_weight);
  if (!equal) {
    if (*sigsq <= floor) {  // equality fails
      *hood = big;
      return;
    }
  } else if (*sigsq < floor) {
    *sigsq = floor;  // equal proportions: the floor replaces the estimate
  }
  const double noise = stored_noise_term(Z, g, equal, *Vinv, pro);
  const auto stored_distance = [&](int i, int k) { return Z(i, k); };
  // The terms replace the distances in z; the rows stay unnormalised.
  *hood = log_likelihood_of_distances<Rows::unnormalised>(
      Z, g, *p, *sigsq, equal ? nullptr : pro, true, noise,
      log_likelihood_start(equal, *n, g + 1), stored_distance);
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
  const double eps = bound_or_zero(*hood);
  const double big = zor::big_value();
  const bool floor_mode = eps < 0.0;
  const bool equal = *G < 0;
  if (equal) *G = -*G;
  const int g = *G;
  const auto X = zor::matrix(x, *n, *p);
  const auto M = zor::matrix(mu, *p, g);
  const auto Z = zor::matrix(z, *n, g);
  const double smallest =
      fit_vi_components(X, Z, M, sigsq, equal ? nullptr : pro, eps, floor_mode, big);
  if (!floor_mode && eps >= smallest) {  // equality fails
    *hood = big;
    return;
  }
  *hood = log_likelihood_of_terms<Rows::unnormalised>(Z, g, false, 0.0,
                                                      log_likelihood_start(equal, *n, g));
}

// msnvi_: M-step of vi with a uniform noise component of density Vinv.
//   As msvi_ with z n by G+1. After the test, pro(G+1) = (sum_i z(i,G+1)) / n
//   (G >= 0) and the noise term Vinv pro(G+1) (Vinv when G < 0) is stored in
//   column G+1 as each row total starts from it. On failure column G+1 and
//   pro(G+1) keep their entry values.
//   Differs from msvi_: the noise column; -n log(G+1) with equal proportions.
void msnvi_(const double* x, double* z, const int* n, const int* p, int* G, double* hood,
            double* mu, double* sigsq, double* pro, const double* Vinv) noexcept {
  const double eps = bound_or_zero(*hood);
  const double big = zor::big_value();
  const bool floor_mode = eps < 0.0;
  const bool equal = *G < 0;
  if (equal) *G = -*G;
  const int g = *G;
  const auto X = zor::matrix(x, *n, *p);
  const auto M = zor::matrix(mu, *p, g);
  const auto Z = zor::matrix(z, *n, g + 1);
  const double smallest =
      fit_vi_components(X, Z, M, sigsq, equal ? nullptr : pro, eps, floor_mode, big);
  if (!floor_mode && eps >= smallest) {  // equality fails
    *hood = big;
    return;
  }
  const double noise = stored_noise_term(Z, g, equal, *Vinv, pro);
  *hood = log_likelihood_of_terms<Rows::unnormalised>(Z, g, true, noise,
                                                      log_likelihood_start(equal, *n, g + 1));
}
