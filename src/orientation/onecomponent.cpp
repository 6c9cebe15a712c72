// Single-component fit of the orientation family: one Gaussian with its
// covariance as volume lambda, shape A and orientation D, fitted to all the
// data by maximum likelihood in closed form. x is centred in place. Each
// centred row is rotated into an upper triangular factor U (Givens,
// frame/fold.h), so that U^T U is the scatter, and the covariance is formed
// from the singular value decomposition of U.
#include <cmath>

#include "frame/blas.h"
#include "frame/centring.h"
#include "frame/covariance.h"
#include "frame/fold.h"
#include "frame/machine.h"
#include "frame/shape.h"
#include "frame/views.h"
#include "orientation/gram.h"
#include "zor.h"

namespace {

// The strict lower triangle of the square block A := its upper triangle.
void mirror_upper(const zor::Matrix<double>& A) {
  for (int j = 0; j < A.cols; ++j) {
    for (int i = j + 1; i < A.rows; ++i) A(i, j) = A(j, i);
  }
}

}  // namespace

// onexev_: one Gaussian with its covariance as volume lambda, shape and
// orientation.
//   x (n by p) in, out: centred rows rotated into the factor and, when
//   n >= p, the covariance in its leading p-by-p block; shape (p) out: the
//   square roots of the shape values, decreasing, product 1; w (lwork) work
//   for dgesvd; mu (p) out; O (p by p) out: the covariance
//   lambda D A D^T; hood out: -(log lambda + 1 + L2PI) p n / 2; rc out:
//   smallest / (largest + 1) of the eigenvalues of the scatter U^T U.
//   Failures: dgesvd's info > 0: hood = TINY, info < 0: hood = -TINY, then
//   return (rc not written). Smallest eigenvalue exactly 0: hood = BIG and
//   return, with O the right singular vectors (rows) and shape the
//   eigenvalues.
//   When n < p the block does not fit in x: the covariance is formed in O
//   itself, with x(1..p) (storage order) as scratch.
//   Differs from onexxx_: no scaling of the factor by sqrt(1/n); the
//   covariance comes from the decomposition; rc is not squared; returns
//   early on failure.
void onexev_(double* x, const int* n, const int* p, double* shape, double* w, const int* lwork,
             double* mu, double* O, double* hood, double* rc) noexcept {
  const double tiny = zor::tiny_value();
  const double big = zor::big_value();
  const int m = *p;
  const auto X = zor::matrix(x, *n, m);
  const auto V = zor::matrix(O, m, m);
  zor::column_means(X, mu);
  zor::clear_matrix(V);
  zor::centre_and_fold_rows(X, mu, V);
  double dummy[1] = {0.0};
  const int info = zor::lapack::gesvd('N', 'O', m, m, O, m, shape, dummy, 1, dummy, 1, w, *lwork);
  if (info != 0) {
    *hood = info > 0 ? tiny : -tiny;
    return;
  }
  // The squared singular values of U are the eigenvalues of the scatter.
  for (int j = 0; j < m; ++j) shape[j] *= shape[j];
  const zor::ValueRange range = zor::value_range(m, shape);
  *rc = range.ratio();
  if (range.smin == 0.0) {
    *hood = big;
    return;
  }
  const double l0 = zor::geometric_mean(m, shape);  // of the eigenvalues
  for (int j = 0; j < m; ++j) shape[j] = std::sqrt(shape[j] / l0);
  const double lambda = l0 / *n;
  // Row j of V^T scaled by sqrt(lambda) shape(j): then O^T O = lambda V A V^T.
  for (int j = 0; j < m; ++j) zor::blas::scal(m, std::sqrt(lambda) * shape[j], V.at(j, 0), V.ld);
  if (*n >= m) {
    const auto block = zor::matrix(x, m, m, *n);
    zor::blas::syrk('U', 'T', m, m, 1.0, O, m, 0.0, x, *n);
    mirror_upper(block);
    zor::copy_block(block, V);
  } else {
    // The factor of fewer than p rows has exactly zero rows, so in practice
    // vmin was 0 and this is not reached; should rounding make it nonzero,
    // n >= 1 here (no rows give a zero factor) and x has n p >= p entries
    // for the scratch.
    zor::gram_in_place(V, x);
  }
  *hood = -((std::log(lambda) + zor::ONE_PLUS_L2PI) * (static_cast<double>(m) * *n) * 0.5);
}
