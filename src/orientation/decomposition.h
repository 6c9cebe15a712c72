// Pieces shared by the eev and vev M-steps and EM routines.
//
// Each component's weighted scatter matrix W_k = sum_i z(i,k) (x_i - mu_k)
// (x_i - mu_k)^T is kept as an upper triangular factor U_k (U_k^T U_k =
// W_k) built by Givens rotations; the singular value decomposition of U_k
// gives the eigenvalues of W_k (squared singular values, decreasing) and its
// eigenvectors (rows of V_k^T, written over U_k).
//
// The vev volumes and shape are the fixed point of two updates on the
// stored eigenvalues omega (column k for component k):
//   scale_k = (sum_j omega_kj / A_j) / (n_k p),
//   A      ~ sum_k omega_k / scale_k over the components whose scale
//            exceeds the volume bound, normalised to determinant 1.
#ifndef ZOR_ORIENTATION_DECOMPOSITION_H
#define ZOR_ORIENTATION_DECOMPOSITION_H

#include <cmath>
#include <cstddef>

#include "frame/blas.h"
#include "frame/covariance.h"
#include "frame/shape.h"
#include "frame/views.h"

namespace zor::orientation {

// Slice k of a p-by-p-by-G array.
inline Matrix<double> slice(double* O, int p, int k) {
  return matrix(O + static_cast<std::ptrdiff_t>(k) * p * p, p, p);
}

// U := 0 (all p columns); mean := weighted mean of the rows of X;
// U := the factor of the weighted scatter about that mean, one Givens fold
// per observation of w = sqrt(weight_i) (x_i - mean). Returns the weight
// total n_k. Nothing guards a zero total: the mean and factor become
// non-finite.
inline double factor_weighted_scatter(const Matrix<const double>& X, const double* weights,
                                      double* mean, const Matrix<double>& U, double* w) {
  for (int j = 0; j < U.cols; ++j) fill(U.rows, 0.0, U.col(j));
  const double total = weighted_mean(X, weights, mean);
  for (int i = 0; i < X.rows; ++i) {
    weighted_centred_row(X, i, mean, weights[i], w);
    fold_row_into_factor(U, w, 1);
  }
  return total;
}

// Singular values of the square factor U into s (decreasing), V^T over U;
// no left vectors. Returns LAPACK's INFO.
inline int decompose_factor(const Matrix<double>& U, double* s, double* work, int lwork) {
  double dummy = 0.0;
  return lapack::gesvd('N', 'O', U.rows, U.cols, U.data, U.ld, s, &dummy, 1, &dummy, 1, work,
                       lwork);
}

// The failure status of a decomposition: TINY, negated for an illegal
// argument (INFO < 0).
inline double decomposition_status(int info, double tiny) { return info < 0 ? -tiny : tiny; }

// Sum of the weights in column k of z, divided by n: for the noise column
// the noise proportion the noise models estimate.
inline double column_mean(const Matrix<double>& Z, int k) {
  double sum = 0.0;
  for (int i = 0; i < Z.rows; ++i) sum += Z(i, k);
  return sum / Z.rows;
}

// The vev volume of one component from its eigenvalues and the current
// shape values: (sum_j omega_j / A_j) / n_k / p, divided in that order.
inline double vev_volume(int p, const double* omega_k, const double* shape, double nk) {
  double sum = 0.0;
  for (int j = 0; j < p; ++j) sum += omega_k[j] / shape[j];
  return sum / nk / p;
}

// shape(j) += omega_k(j) / t: component k's contribution to the next shape.
inline void add_to_shape(int p, const double* omega_k, double t, double* shape) {
  for (int j = 0; j < p; ++j) shape[j] += omega_k[j] / t;
}

// Volume update of every component from the shape `previous` into scale,
// and the unnormalised updated shape summed over the components whose volume
// exceeds eps1; returns the smallest volume (BIG when G = 0).
inline double update_volumes(int p, int g, const double* omega, const double* nk,
                             const double* previous, double eps1, double big, double* scale,
                             double* shape) {
  fill(p, 0.0, shape);
  double vmin = big;
  for (int k = 0; k < g; ++k) {
    const double* omega_k = omega + static_cast<std::ptrdiff_t>(k) * p;
    const double t = vev_volume(p, omega_k, previous, nk[k]);
    scale[k] = t;
    if (t < vmin) vmin = t;
    if (t > eps1) add_to_shape(p, omega_k, t, shape);  // a component at the bound drops out
  }
  return vmin;
}

// Largest relative change of one inner pass: |A0_j - A_j| / (A_j + 1) over
// the shape values, then |scale_k - prev_k| / (scale_k + 1) over the
// volumes, from 0.
inline double pass_change(int p, const double* shape0, const double* shape, int g,
                          const double* scale, const double* previous_scale) {
  double err = 0.0;
  for (int j = 0; j < p; ++j) {
    const double e = std::fabs(shape0[j] - shape[j]) / (shape[j] + 1.0);
    if (e > err) err = e;
  }
  for (int k = 0; k < g; ++k) {
    const double e = std::fabs(scale[k] - previous_scale[k]) / (scale[k] + 1.0);
    if (e > err) err = e;
  }
  return err;
}

}  // namespace zor::orientation

#endif
