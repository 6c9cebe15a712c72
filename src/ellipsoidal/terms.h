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

}  // namespace zor::ellipsoidal

#endif
