// Single-component fits: one Gaussian fitted to all the data by maximum
// likelihood, in closed form. All three centre x in place.
//
// The general fits never form the scatter matrix as a sum of outer
// products: each centred row is rotated into an upper triangular factor U
// (Givens), so that U^T U is the scatter, and the covariance is formed from
// the factor (onexxx_) or from its singular value decomposition (onexev_).
#include <cmath>

#include "frame/blas.h"
#include "frame/covariance.h"
#include "frame/centring.h"
#include "frame/machine.h"
#include "frame/views.h"
#include "spherical/gram.h"
#include "zor.h"

namespace {

using zor::Matrix;

// mu(j) := column j of X dotted with a vector of n entries 1/n (a zero
// increment on the scalar).
void column_means(const Matrix<double>& X, double* mu) {
  const double inverse = 1.0 / X.rows;
  for (int j = 0; j < X.cols; ++j) mu[j] = zor::blas::dot(X.rows, &inverse, 0, X.col(j), 1);
}

// Every entry of the square matrix A := 0, column by column.
void clear(const Matrix<double>& A) {
  const double zero = 0.0;
  for (int j = 0; j < A.cols; ++j) zor::blas::copy(A.rows, &zero, 0, A.col(j), 1);
}

// Row i of X := row i minus mu, then rotated into the factor U; the row is
// left holding drotg's reconstruction values.
void centre_and_fold_rows(const Matrix<double>& X, const double* mu, const Matrix<double>& U) {
  for (int i = 0; i < X.rows; ++i) {
    zor::blas::axpy(X.cols, -1.0, mu, 1, X.at(i, 0), X.ld);
    zor::fold_row_into_factor(U, X.at(i, 0), X.ld);
  }
}

// The strict lower triangle of the square block A := its upper triangle.
void mirror_upper(const Matrix<double>& A) {
  for (int j = 0; j < A.cols; ++j) {
    for (int i = j + 1; i < A.rows; ++i) A(i, j) = A(j, i);
  }
}

}  // namespace

// onexi_: one spherical Gaussian, covariance sigsq I.
//   x (n by p) in, out: centred; mu (p) out: column means; sigsq out: the
//   sum of squares of the centred data over n p; hood out: -((log sigsq + 1)
//   + L2PI) n p / 2, or BIG when sigsq is exactly 0 (mu and sigsq written).
//   Differs from onexxx_: no factor; the only failure is a zero variance.
void onexi_(double* x, const int* n, const int* p, double* mu, double* sigsq,
            double* hood) noexcept {
  const double big = zor::big_value();
  const auto X = zor::matrix(x, *n, *p);
  column_means(X, mu);
  const double sum = zor::centre_and_sum_squares(X, mu);
  const double np = static_cast<double>(*n) * *p;
  *sigsq = sum / np;
  if (*sigsq == 0.0) {
    *hood = big;
    return;
  }
  *hood = -(((std::log(*sigsq) + 1.0) + zor::L2PI) * np * 0.5);
}

// onexxx_: one Gaussian with an unrestricted covariance.
//   x (n by p) in, out: centred rows rotated into the factor (each row holds
//   rotation values) and, when n >= p, the covariance in its leading p-by-p
//   block; mu (p) out; Sigma (p by p) out: the covariance U^T U, U the
//   factor scaled by sqrt(1/n); hood out: -n (p (1 + L2PI) / 2 + sum_j
//   log|U_jj|), or BIG when the smallest |U_jj| is exactly 0 (Sigma still
//   formed); rc out: (min|U_jj| / (max|U_jj| + 1))^2.
//   When n < p the p-by-p block does not fit in x: the covariance is formed
//   in Sigma itself and x keeps the rotated rows.
//   Differs from onexev_: the covariance comes from the factor, no
//   decomposition; rc is squared; no early return.
void onexxx_(double* x, const int* n, const int* p, double* mu, double* Sigma, double* hood,
             double* rc) noexcept {
  const double big = zor::big_value();
  const auto X = zor::matrix(x, *n, *p);
  const auto U = zor::matrix(Sigma, *p, *p);
  column_means(X, mu);
  clear(U);
  centre_and_fold_rows(X, mu, U);
  zor::scale_factor_columns(U, std::sqrt(1.0 / *n));
  const zor::DiagonalRange range = zor::diagonal_range(U);
  const double ratio = range.ratio();
  *rc = ratio * ratio;
  if (range.smin == 0.0) {
    *hood = big;
  } else {
    *hood = -(*n * ((*p * zor::ONE_PLUS_L2PI * 0.5) + zor::log_det_from_diagonal(U)));
  }
  if (*n >= *p) {
    const auto block = zor::matrix(x, *p, *p, *n);
    zor::form_covariance_from_factor(U, block);
    zor::copy_block(block, U);
  } else {
    zor::form_covariance_from_factor(U, U);  // in place: no entry is overwritten before its last use
  }
}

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
  column_means(X, mu);
  clear(V);
  centre_and_fold_rows(X, mu, V);
  double dummy[1] = {0.0};
  const int info = zor::lapack::gesvd('N', 'O', m, m, O, m, shape, dummy, 1, dummy, 1, w, *lwork);
  if (info != 0) {
    *hood = info > 0 ? tiny : -tiny;
    return;
  }
  // The squared singular values of U are the eigenvalues of the scatter.
  for (int j = 0; j < m; ++j) shape[j] *= shape[j];
  double vmin = 0.0;
  double vmax = 0.0;
  if (m >= 1) {
    const int one = 1;
    drnge_(&m, shape, &one, &vmin, &vmax);
  }
  *rc = vmin / (vmax + 1.0);
  if (vmin == 0.0) {
    *hood = big;
    return;
  }
  double logsum = 0.0;
  for (int j = 0; j < m; ++j) logsum += std::log(shape[j]);
  const double l0 = std::exp(logsum / m);  // geometric mean of the eigenvalues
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
