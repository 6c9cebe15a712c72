// Pieces of the spherical M-steps and EM iterations: squared distances to a
// component mean, variance floors, and the Gaussian terms built from them.
//
// A spherical component with mean mu and variance v gives observation i the
// term t(i) = exp(-(d(i) / v + p (log v + L2PI)) / 2), d(i) = ||x_i - mu||^2.
// The distances are kept (in z or in a work array) between the M-step and the
// log-likelihood, so the data are read twice per component and iteration:
// once for the mean, once for the distances.
#ifndef ZOR_SPHERICAL_TERMS_H
#define ZOR_SPHERICAL_TERMS_H

#include <cmath>

#include "frame/factor.h"
#include "frame/machine.h"
#include "frame/views.h"

namespace zor::spherical {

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

// Start of a log-likelihood with equal proportions: the terms carry no
// factor 1/count, so -n log(count) is added once.
inline double log_likelihood_start(bool equal, int n, int count) {
  return equal ? -static_cast<double>(n) * std::log(static_cast<double>(count)) : 0.0;
}

// Sum of column j over the rows, in increasing i.
inline double column_sum(const Matrix<double>& Z, int j) {
  double sum = 0.0;
  for (int i = 0; i < Z.rows; ++i) sum += Z(i, j);
  return sum;
}

}  // namespace zor::spherical

#endif
