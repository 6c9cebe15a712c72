// Single-component fit of the spherical family: one Gaussian with
// covariance sigsq I fitted to all the data by maximum likelihood, in closed
// form. x is centred in place. (onexxx_ is with the ellipsoidal models,
// onexev_ with the orientation models.)
#include <cmath>

#include "frame/centring.h"
#include "frame/machine.h"
#include "frame/views.h"
#include "zor.h"

// onexi_: one spherical Gaussian, covariance sigsq I.
//   x (n by p) in, out: centred; mu (p) out: column means; sigsq out: the
//   sum of squares of the centred data over n p; hood out: -((log sigsq + 1)
//   + L2PI) n p / 2, or BIG when sigsq is exactly 0 (mu and sigsq written).
//   Differs from onexxx_: no factor; the only failure is a zero variance.
void onexi_(double* x, const int* n, const int* p, double* mu, double* sigsq,
            double* hood) noexcept {
  const double big = zor::big_value();
  const auto X = zor::matrix(x, *n, *p);
  zor::column_means(X, mu);
  const double sum = zor::centre_and_sum_squares(X, mu);
  const double np = static_cast<double>(*n) * *p;
  *sigsq = sum / np;
  if (*sigsq == 0.0) {
    *hood = big;
    return;
  }
  *hood = -(((std::log(*sigsq) + 1.0) + zor::L2PI) * np * 0.5);
}

