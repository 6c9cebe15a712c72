// Pieces shared by the eee and vvv M-steps and EM iterations: the upper
// triangular factors of the component and pooled scatters, built by Givens
// rotations from the weights in z (see frame/covariance.h).
#ifndef ZOR_ELLIPSOIDAL_TERMS_H
#define ZOR_ELLIPSOIDAL_TERMS_H

#include <cmath>

#include "frame/covariance.h"
#include "frame/views.h"

namespace zor::ellipsoidal {

// The factor of one component's covariance in U (cleared first): the
// weighted scatter about the weighted mean (into mean) folded in, then the
// columns scaled by 1/sqrt(s), s = sum_i z_i, so that U^T U = scatter / s.
// Returns s.
inline double component_factor(const Matrix<const double>& X, const double* weights,
                               double* mean, const Matrix<double>& U, double* w) {
  clear_upper_triangle(U);
  const double s = fold_weighted_scatter(X, weights, mean, U, w);
  scale_factor_columns(U, 1.0 / std::sqrt(s));
  return s;
}

// Factor of the pooled scatter of all G components in U (cleared first),
// means into M, proportions s_k / n into pro unless it is null; not scaled.
// Returns the total Gaussian weight s_1 + ... + s_G (summed in increasing k).
inline double pooled_scatter_factor(const Matrix<const double>& X, const Matrix<double>& Z,
                                    const Matrix<double>& M, double* pro,
                                    const Matrix<double>& U, int g, double* w) {
  clear_upper_triangle(U);
  double total = 0.0;
  for (int k = 0; k < g; ++k) {
    const double s = fold_weighted_scatter(X, Z.col(k), M.col(k), U, w);
    total += s;
    if (pro) pro[k] = s / X.rows;
  }
  return total;
}

}  // namespace zor::ellipsoidal

#endif
