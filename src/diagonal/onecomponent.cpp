// Single-component diagonal fit: one Gaussian with a diagonal covariance
// fitted to all the data by maximum likelihood, in closed form. x is read
// only.
//
// mu(j) = sum_i x(i,j) / n, sigsq(j) = sum_i (x(i,j) - mu(j))^2 / n (the
// sums in increasing i), and the log-likelihood at them, -(n/2) (sum_j log sigsq(j) + p (1 + L2PI)),
// since the scaled squares of the data sum to n p at the estimate.
#include <cmath>

#include "frame/machine.h"
#include "frame/views.h"
#include "zor.h"

// onexxi_: single-component fit with a diagonal covariance.
//   x (n by p) in; mu (p), sigsq (p) out; hood out: the log-likelihood, or
//   BIG when some sigsq(j) is 0.
//   Differs from onexi_: a variance per variable; x is not centred in place.
void onexxi_(const double* x, const int* n, const int* p, double* mu, double* sigsq,
             double* hood) noexcept {
  const auto X = zor::matrix(x, *n, *p);
  double logs = 0.0;
  bool zero = false;
  for (int j = 0; j < *p; ++j) {
    const double* column = X.col(j);
    double sum = 0.0;
    for (int i = 0; i < *n; ++i) sum += column[i];
    mu[j] = sum / *n;
    double squares = 0.0;
    for (int i = 0; i < *n; ++i) {
      const double d = column[i] - mu[j];
      squares += d * d;
    }
    sigsq[j] = squares / *n;
    zero = zero || sigsq[j] == 0.0;
    logs += std::log(sigsq[j]);
  }
  *hood = zero ? zor::big_value() : -(*n * 0.5) * (logs + *p * zor::ONE_PLUS_L2PI);
}
