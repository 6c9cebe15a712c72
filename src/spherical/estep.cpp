// E-steps of the spherical models: conditional probabilities z and the
// log-likelihood from means, variances and proportions.
//
// Term of observation i and component k:
//   t(i,k) = [pro(k) *] exp(-(d(i,k) / sigsq_k + p (log sigsq_k + L2PI)) / 2),
// d(i,k) the squared distance of row i to mean k. Row totals are plain sums
// of the terms (no exponent shifting), so a row far from every mean
// underflows and gives log(0) = -inf, as callers of this library expect.
#include <cmath>

#include "frame/mixture.h"
#include "frame/machine.h"
#include "frame/views.h"
#include "spherical/terms.h"
#include "zor.h"

namespace {

using zor::Matrix;
using zor::spherical::log_likelihood_start;
using zor::spherical::log_constant;
using zor::spherical::log_likelihood_of_distances;
using zor::spherical::log_likelihood_of_terms;
using zor::Rows;
using zor::spherical::spherical_term;

// The variance floor carried in hood: a negative value or a NaN becomes 0.
double variance_floor(double hood) { return hood >= 0.0 ? hood : 0.0; }

// Column k of z := the (weighted) terms of component k, for every row.
void fill_component(const Matrix<const double>& X, const double* mean, double sigsq,
                    double constant, const double* weight, const Matrix<double>& Z, int k) {
  for (int i = 0; i < X.rows; ++i) {
    double t = spherical_term(zor::spherical::squared_distance(X.row(i), mean), sigsq, constant);
    if (weight) t *= *weight;
    Z(i, k) = t;
  }
}

// Columns 1..g of z := the (weighted) terms of each component, components
// in increasing k, sigsq(k) tested just before its column is filled.
// Returns false at the first sigsq(k) <= eps, columns 1..k-1 then holding
// their terms and the others untouched.
bool fill_components(const Matrix<const double>& X, const Matrix<const double>& M,
                     const double* sigsq, const double* pro, double eps, const Matrix<double>& Z) {
  for (int k = 0; k < M.cols; ++k) {
    if (sigsq[k] <= eps) return false;  // equality fails
    fill_component(X, M.col(k), sigsq[k], log_constant(X.cols, sigsq[k]), pro ? &pro[k] : nullptr,
                   Z, k);
  }
  return true;
}

}  // namespace

// esei_: E-step, one variance sigsq for all G components.
//   hood in: floor eps; out: log-likelihood, or BIG when sigsq <= eps (z and
//   G untouched). Rows outer: each row is normalised as soon as its G terms
//   are known.
//   Differs from esnei_: fails on equality with the floor; no noise column.
void esei_(const double* x, const double* mu, const double* sigsq, const double* pro,
           const int* n, const int* p, int* G, double* z, double* hood) noexcept {
  const double eps = variance_floor(*hood);
  const double big = zor::big_value();
  if (*sigsq <= eps) {  // a NaN variance passes
    *hood = big;
    return;
  }
  const bool equal = *G < 0;
  if (equal) *G = -*G;
  const int g = *G;
  const auto X = zor::matrix(x, *n, *p);
  const auto M = zor::matrix(mu, *p, g);
  const auto Z = zor::matrix(z, *n, g);
  const auto to_mean = [&](int i, int k) { return zor::spherical::squared_distance(X.row(i), M.col(k)); };
  *hood = log_likelihood_of_distances<Rows::normalised>(Z, g, *p, *sigsq, equal ? nullptr : pro,
                                                        false, 0.0,
                                                        log_likelihood_start(equal, *n, g), to_mean);
}

// esnei_: E-step of ei with a uniform noise component of density Vinv.
//   z is n by G+1; the noise term Vinv pro(G+1) (Vinv when G < 0) starts
//   each row total and is stored in z(i,G+1) after the Gaussian terms.
//   hood out: log-likelihood, or BIG when sigsq < eps (z and G untouched).
//   Differs from esei_: strict test (sigsq equal to the floor passes).
void esnei_(const double* x, const double* mu, const double* sigsq, const double* pro,
            const int* n, const int* p, int* G, double* z, double* hood,
            const double* Vinv) noexcept {
  const double eps = variance_floor(*hood);
  const double big = zor::big_value();
  if (*sigsq < eps) {  // strict: equality passes
    *hood = big;
    return;
  }
  const bool equal = *G < 0;
  if (equal) *G = -*G;
  const int g = *G;
  const auto X = zor::matrix(x, *n, *p);
  const auto M = zor::matrix(mu, *p, g);
  const auto Z = zor::matrix(z, *n, g + 1);
  const double noise = equal ? *Vinv : *Vinv * pro[g];
  const auto to_mean = [&](int i, int k) { return zor::spherical::squared_distance(X.row(i), M.col(k)); };
  *hood = log_likelihood_of_distances<Rows::normalised>(
      Z, g, *p, *sigsq, equal ? nullptr : pro, true, noise,
      log_likelihood_start(equal, *n, g + 1), to_mean);
}

// esvi_: E-step, a variance sigsq(k) per component.
//   G is replaced by |G| first. Components outer: sigsq(k) is tested just
//   before column k is filled; at the first sigsq(k) <= eps, hood = BIG and
//   columns 1..k-1 of z hold their unnormalised terms, the rest untouched.
//   Then a second pass sums, logs and normalises the rows.
//   Differs from esnvi_: no noise column.
void esvi_(const double* x, const double* mu, const double* sigsq, const double* pro,
           const int* n, const int* p, int* G, double* z, double* hood) noexcept {
  const double eps = variance_floor(*hood);
  const double big = zor::big_value();
  const bool equal = *G < 0;
  if (equal) *G = -*G;
  const int g = *G;
  const auto X = zor::matrix(x, *n, *p);
  const auto M = zor::matrix(mu, *p, g);
  const auto Z = zor::matrix(z, *n, g);
  if (!fill_components(X, M, sigsq, equal ? nullptr : pro, eps, Z)) {
    *hood = big;
    return;
  }
  *hood = log_likelihood_of_terms<Rows::normalised>(Z, g, false, 0.0,
                                                    log_likelihood_start(equal, *n, g));
}

// esnvi_: E-step of vi with a uniform noise component of density Vinv.
//   As esvi_; in the second pass z(i,G+1) := noise term first, and the row
//   total starts at it. G+1 entries are normalised.
//   Differs from esvi_: the noise column; the log-likelihood constant with
//   equal proportions is -n log(G+1).
void esnvi_(const double* x, const double* mu, const double* sigsq, const double* pro,
            const int* n, const int* p, int* G, double* z, double* hood,
            const double* Vinv) noexcept {
  const double eps = variance_floor(*hood);
  const double big = zor::big_value();
  const bool equal = *G < 0;
  if (equal) *G = -*G;
  const int g = *G;
  const auto X = zor::matrix(x, *n, *p);
  const auto M = zor::matrix(mu, *p, g);
  const auto Z = zor::matrix(z, *n, g + 1);
  if (!fill_components(X, M, sigsq, equal ? nullptr : pro, eps, Z)) {
    *hood = big;
    return;
  }
  const double noise = equal ? *Vinv : *Vinv * pro[g];
  *hood = log_likelihood_of_terms<Rows::normalised>(Z, g, true, noise,
                                                    log_likelihood_start(equal, *n, g + 1));
}
