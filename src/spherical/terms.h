// Pieces of the spherical E-steps, M-steps and EM iterations: squared
// distances to a component mean, variance floors, the Gaussian terms built
// from them and the passes over rows that sum them into a log-likelihood.
//
// A spherical component with mean mu and variance v gives observation i the
// term t(i) = exp(-(d(i) / v + p (log v + L2PI)) / 2), d(i) = ||x_i - mu||^2.
// The distances are kept (in z or in a work array) between the M-step and the
// log-likelihood, so the data are read twice per component and iteration:
// once for the mean, once for the distances.
#ifndef ZOR_SPHERICAL_TERMS_H
#define ZOR_SPHERICAL_TERMS_H

#include <cmath>

#include "frame/covariance.h"
#include "frame/blas.h"
#include "frame/mixture.h"
#include "frame/machine.h"
#include "frame/views.h"

namespace zor::spherical {

// Row i of z (count entries, stride ld) multiplied by the reciprocal of its
// total: the reciprocal is formed once, so each entry becomes t * (1/s).
inline void normalise_row(const Matrix<double>& z, int i, int count, double total) {
  blas::scal(count, 1.0 / total, z.at(i, 0), z.ld);
}

// Squared Euclidean distance between a strided row of x and a mean vector,
// summed over the variables in increasing order.
inline double squared_distance(const Strided<const double>& row, const double* mean) {
  double sum = 0.0;
  for (int j = 0; j < row.size; ++j) {
    const double diff = row[j] - mean[j];
    sum += diff * diff;
  }
  return sum;
}

// Over rows of unnormalised terms z(i,1..g): z(i,g+1) := noise first when
// with_noise. Returns start + sum_i log(row total), each total starting at
// the noise term (0 without noise) and adding k = 1..g.
template <Rows rows>
double log_likelihood_of_terms(const Matrix<double>& Z, int g, bool with_noise, double noise,
                               double start) {
  const int count = with_noise ? g + 1 : g;
  double loglik = start;
  for (int i = 0; i < Z.rows; ++i) {
    double total = 0.0;
    if (with_noise) {
      Z(i, g) = noise;
      total = noise;
    }
    for (int k = 0; k < g; ++k) total += Z(i, k);
    loglik += std::log(total);
    if constexpr (rows == Rows::normalised) normalise_row(Z, i, count, total);
  }
  return loglik;
}

// Start of a log-likelihood with equal proportions: the terms carry no
// factor 1/count, so -n log(count) is added once.
inline double log_likelihood_start(bool equal, int n, int count) {
  return equal ? -static_cast<double>(n) * std::log(static_cast<double>(count)) : 0.0;
}


// The bound carried in hood or eps as the sign-selected mode reads it: a NaN
// has no sign to select with and counts as 0.
inline double bound_or_zero(double bound) { return bound == bound ? bound : 0.0; }

// The variance a density uses under the floor f: v itself when v >= f, else f.
inline double floored(double v, double f) { return v >= f ? v : f; }

// distances(i) := d(i) = ||x_i - mean||^2 for every row i, and
// sum += weights(i) * d(i) in increasing i. weights(i) is read before
// distances(i) is written, so both may be the same column of z.
inline void replace_by_distances(const Matrix<const double>& X, const double* mean,
                                 const double* weights, double* distances, double& sum) {
  for (int i = 0; i < X.rows; ++i) {
    const double d = squared_distance(X.row(i), mean);
    sum += weights[i] * d;
    distances[i] = d;
  }
}

// The moments of one component from its probabilities `weights` (column k
// of z): the mean into mean, s = sum_i weights(i), the proportion s / n into
// *proportion unless it is null, and the squared distances to the mean into
// `distances` (which may be `weights` itself), their weighted sum added to
// weighted. Returns s.
inline double component_moments(const Matrix<const double>& X, const double* weights,
                                double* mean, double* proportion, double* distances,
                                double& weighted) {
  const double s = weighted_mean(X, weights, mean);
  if (proportion) *proportion = s / X.rows;
  replace_by_distances(X, mean, weights, distances, weighted);
  return s;
}

// The per-component constant p (log v + L2PI).
inline double log_constant(int p, double v) { return p * (std::log(v) + L2PI); }

inline double spherical_term(double distance, double v, double constant) {
  return std::exp(-((distance / v + constant) * 0.5));
}

// column(i) := the term of distance column(i) under variance v, multiplied
// after the exponential by *weight unless weight is null (equal proportions).
inline void distances_to_terms(double* column, int n, int p, double v, const double* weight) {
  const double constant = log_constant(p, v);
  for (int i = 0; i < n; ++i) {
    double t = spherical_term(column[i], v, constant);
    if (weight) t *= *weight;
    column[i] = t;
  }
}

// z(i,k) := [pro(k)] t(i,k) for k = 1..g, t the term of distance(i, k) under
// variance v (pro null: equal proportions, no factor); z(i,g+1) := noise
// after them when with_noise. Returns start + sum_i log(row total), each
// total starting at the noise term (0 without noise) and adding k = 1..g.
// distance(i, k) is read before z(i,k) is written, so it may read z itself.
template <Rows rows, class Distance>
double log_likelihood_of_distances(const Matrix<double>& Z, int g, int p, double v,
                                   const double* pro, bool with_noise, double noise,
                                   double start, Distance distance) {
  const double constant = log_constant(p, v);
  const int count = with_noise ? g + 1 : g;
  double loglik = start;
  for (int i = 0; i < Z.rows; ++i) {
    double total = with_noise ? noise : 0.0;
    for (int k = 0; k < g; ++k) {
      double t = spherical_term(distance(i, k), v, constant);
      if (pro) t *= pro[k];
      Z(i, k) = t;
      total += t;
    }
    if (with_noise) Z(i, g) = noise;
    loglik += std::log(total);
    if constexpr (rows == Rows::normalised) normalise_row(Z, i, count, total);
  }
  return loglik;
}

}  // namespace zor::spherical

#endif
