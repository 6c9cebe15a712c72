// Pieces shared by the eee and vvv E-steps, M-steps and EM iterations: the
// mode eps selects (checking or regularising a factor's conditioning) and
// the diagonal shift of regularisation; the upper triangular factors of the
// component and pooled scatters, built by Givens rotations from the weights
// in z (see frame/covariance.h); and the weighted density terms
// exp(-(d/2 + c)) under a factor, with d from a triangular solve with the
// factor as stored (lower from dpotrf in the E-steps, upper from the Givens
// fold in the M-steps and EM).
#ifndef ZOR_ELLIPSOIDAL_TERMS_H
#define ZOR_ELLIPSOIDAL_TERMS_H

#include <cmath>

#include "ellipsoidal/passes.h"
#include "frame/fold.h"
#include "frame/covariance.h"
#include "frame/mixture.h"
#include "frame/variant.h"
#include "frame/views.h"

namespace zor::ellipsoidal {

// What eps asks of a factor's conditioning ratio r: checking (fail when
// bound >= r) with bound = sqrt(eps), or regularising (shift the diagonal
// when bound > r) with bound = t = sqrt(-eps).
struct Mode {
  bool regularising;
  double bound;
};

// Whether eps = 0 checks the factor (against a zero bound) or regularises
// (with target 0, which never shifts): zor::ZeroEps.
using zor::ZeroEps;

// The mode eps selects (a NaN checks, with a NaN bound that no ratio fails);
// the bound is written into eps, where the tests read it back.
inline Mode select_mode(double* eps, ZeroEps zero) {
  const bool regularising = zero == ZeroEps::regularises ? *eps <= 0.0 : *eps < 0.0;
  *eps = regularising ? std::sqrt(-*eps) : std::sqrt(*eps);
  return {regularising, *eps};
}

// Adds to U's diagonal the shift that raises its ratio r (from range) to t
// when t > r; nothing otherwise (a NaN on either side shifts nothing).
inline void regularise(const Matrix<double>& U, const ValueRange& range, double t) {
  if (t > range.ratio()) shift_diagonal(U, 1.0, diagonal_shift(range, t));
}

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

// out(i) := the term of row i under mean and the factor F for every row,
// times *weight unless weight is null (in log space: the log-terms, plus
// *weight, the log of the proportion).
template <Space space = Space::plain>
inline void component_column_terms(Triangle triangle, const Matrix<const double>& X,
                                   const double* mean, const Matrix<const double>& F,
                                   double constant, const double* weight, double* out,
                                   double* w) {
  if (triangle == Triangle::upper) {
    column_terms<Solve::upper_transposed, space>(X, mean, F, constant, weight, out, w);
  } else {
    column_terms<Solve::lower, space>(X, mean, F, constant, weight, out, w);
  }
}

// The factor of component k's term as `space` applies it: pro(k), or its
// logarithm in log space; null (no factor) when pro is null. room holds the
// logarithm.
template <Space space>
inline const double* proportion_factor(const double* pro, int k, double* room) {
  if (!pro) return nullptr;
  if constexpr (space == Space::plain) {
    return &pro[k];
  } else {
    *room = std::log(pro[k]);
    return room;
  }
}

// z(i,k) := the terms of every row under the common factor F and mean k,
// each times pro(k) unless pro is null, for k = 1..G (log-terms in log space).
template <Space space = Space::plain>
inline void common_terms(Triangle triangle, const Matrix<const double>& X,
                         const Matrix<const double>& M, const Matrix<const double>& F,
                         double constant, const double* pro, const Matrix<double>& Z, int g,
                         double* w) {
  for (int k = 0; k < g; ++k) {
    double room;
    component_column_terms<space>(triangle, X, M.col(k), F, constant,
                                  proportion_factor<space>(pro, k, &room), Z.col(k), w);
  }
}

}  // namespace zor::ellipsoidal

#endif
