// Single-component fit of the ellipsoidal family: one Gaussian with an
// unrestricted covariance fitted to all the data by maximum likelihood, in
// closed form. x is centred in place. The scatter is never formed as a sum
// of outer products: each centred row is rotated into an upper triangular
// factor U (Givens, frame/fold.h), so that U^T U is the scatter, and the
// covariance is formed from the factor.
#include <cmath>

#include "frame/centring.h"
#include "frame/covariance.h"
#include "frame/fold.h"
#include "frame/machine.h"
#include "frame/views.h"
#include "zor.h"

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
  zor::column_means(X, mu);
  zor::clear_matrix(U);
  zor::centre_and_fold_rows(X, mu, U);
  zor::scale_factor_columns(U, std::sqrt(1.0 / *n));
  const zor::ValueRange range = zor::diagonal_range(U);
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
