// E-steps of the general ellipsoidal models eee (one covariance for all
// components) and vvv (one covariance per component): conditional
// probabilities z and the log-likelihood from means, covariances and
// proportions.
//
// Each covariance is factored in place, Sigma = L L^T (dpotrf, lower
// triangle), and its factor must pass a conditioning test before any
// density is formed: with smin and smax the extreme |L_jj|, the factor
// fails when sqrt(eps) >= smin / (smax + 1). The term of observation i in
// component k is then
//   t(i,k) = [pro(k) *] exp(-(d(i,k)/2 + c)),  c = p L2PI / 2 + sum_j log|L_jj|,
// with d(i,k) = y^T y for L y = x_i - mu_k. Row totals are plain sums of
// the terms (no exponent shifting).
#include <cmath>

#include "ellipsoidal/terms.h"
#include "frame/blas.h"
#include "frame/covariance.h"
#include "frame/factor.h"
#include "frame/machine.h"
#include "frame/views.h"
#include "zor.h"

namespace {

using zor::Matrix;
using zor::Triangle;
using zor::log_likelihood_start;
using zor::ellipsoidal::common_terms;
using zor::ellipsoidal::component_column_terms;

// The conditioning bound carried in hood, with a negative value or a NaN
// read as 0 (every factor that dpotrf accepts then passes unless a
// diagonal element is zero).
double nonnegative_bound(double hood) { return hood >= 0.0 ? hood : 0.0; }

// Result of factoring one covariance: passed, or the value hood receives.
struct FactorCheck {
  bool passed;
  double hood;
  zor::DiagonalRange range;
};

// Factors the p-by-p matrix in place (lower triangle) and tests its
// conditioning against root_eps = sqrt(eps). dpotrf's INFO > 0 (a leading
// minor not positive definite) gives TINY, INFO < 0 gives -TINY, and an
// ill-conditioned factor gives BIG. A NaN on either side of the ratio test
// makes it pass.
FactorCheck cholesky_with_check(double* sigma, int p, double root_eps, double tiny, double big) {
  const int info = zor::lapack::potrf('L', p, sigma, p);
  if (info != 0) return {false, info > 0 ? tiny : -tiny, {0.0, 0.0}};
  const zor::DiagonalRange range = zor::diagonal_range(zor::matrix(sigma, p, p));
  if (root_eps >= range.ratio()) return {false, big, range};
  return {true, 0.0, range};
}

// c = p L2PI / 2 + sum_j log|L_jj|, the log-constant of every density with
// factor L (the log-determinant summed first, then added to the 2 pi part).
double log_constant(const Matrix<const double>& L) {
  return L.cols * zor::L2PI / 2.0 + zor::log_det_from_diagonal(L);
}

// The G slices of Sigma (p = X.cols) factored in place in turn; right after
// slice k has passed, column k of z receives component k's terms, weighted
// by pro(k) unless pro is null. Returns the check of the first slice that
// fails (the slices up to it factored, the columns before it filled), or a
// passed check.
FactorCheck factor_and_fill_components(const Matrix<const double>& X,
                                       const Matrix<const double>& M, double* Sigma,
                                       double root_eps, double tiny, double big,
                                       const double* pro, const Matrix<double>& Z, int g,
                                       double* w) {
  const int p = X.cols;
  const std::ptrdiff_t slice = static_cast<std::ptrdiff_t>(p) * p;
  for (int k = 0; k < g; ++k) {
    double* sigma = Sigma + k * slice;
    const FactorCheck check = cholesky_with_check(sigma, p, root_eps, tiny, big);
    if (!check.passed) return check;
    const auto L = zor::matrix(static_cast<const double*>(sigma), p, p);
    component_column_terms(Triangle::lower, X, M.col(k), L, log_constant(L),
                           pro ? &pro[k] : nullptr, Z.col(k), w);
  }
  return {true, 0.0, {0.0, 0.0}};
}

// Sum of z(i,1..G) in increasing k, starting from start.
double row_total(const Matrix<double>& Z, int i, int g, double start) {
  double total = start;
  for (int k = 0; k < g; ++k) total += Z(i, k);
  return total;
}

}  // namespace

// eseee_: E-step, one covariance Sigma (p by p) for all G components.
//   x (n by p), mu (p by G), pro (G; not read when G < 0): in.
//   Sigma: in, lower triangle read; out, its Cholesky factor L there (the
//     strict upper triangle is never touched).
//   G: in-out; when G < 0, |G| is written back once the factor has passed.
//   w (max(p, 2)): work; on success w(1), w(2) = smallest, largest |L_jj|.
//   z (n by G): out, conditional probabilities (rows scaled by 1/total).
//   hood: in eps (negative or NaN read as 0); out the log-likelihood.
//   Failure: hood = TINY (not positive definite), -TINY (dpotrf rejected
//   an argument), BIG (sqrt(eps) >= smin / (smax + 1)); then z, w and G
//   keep their entry values.
//   Differs from esvvv_: one factor; |G| written back only after the check;
//   smin, smax stored in w; negative eps counts as 0.
void eseee_(const double* x, const double* mu, double* Sigma, const double* pro, const int* n,
            const int* p, int* G, double* w, double* z, double* hood) noexcept {
  const double tiny = zor::tiny_value();
  const double big = zor::big_value();
  const double root_eps = std::sqrt(nonnegative_bound(*hood));
  const FactorCheck check = cholesky_with_check(Sigma, *p, root_eps, tiny, big);
  if (!check.passed) {
    *hood = check.hood;
    return;
  }
  const bool equal = *G < 0;
  if (equal) *G = -*G;  // only now: a failed check leaves G negative
  const int g = *G;
  const auto X = zor::matrix(x, *n, *p);
  const auto M = zor::matrix(mu, *p, g);
  const auto L = zor::matrix(static_cast<const double*>(Sigma), *p, *p);
  const auto Z = zor::matrix(z, *n, g);
  common_terms(Triangle::lower, X, M, L, log_constant(L), equal ? nullptr : pro, Z, g, w);
  *hood = zor::ellipsoidal::common_log_likelihood<zor::Rows::normalised>(Z, g, false, 0.0,
                                                               log_likelihood_start(equal, *n, g));
  w[0] = check.range.smin;
  w[1] = check.range.smax;
}

// esneee_: E-step of eee with a uniform noise component of density Vinv.
//   As eseee_, with pro of length G+1 and z n by G+1: the noise term
//   t0 = Vinv pro(G+1) (Vinv when G < 0) is stored in z(i,G+1) and starts
//   each row total; all G+1 entries of a row are scaled.
//   Failure: as eseee_ (z, w, G untouched).
//   Differs from eseee_: the noise column; with equal proportions hood
//   starts at -n log(G+1).
void esneee_(const double* x, const double* mu, double* Sigma, const double* pro, const int* n,
             const int* p, int* G, double* w, double* z, double* hood,
             const double* Vinv) noexcept {
  const double tiny = zor::tiny_value();
  const double big = zor::big_value();
  const double root_eps = std::sqrt(nonnegative_bound(*hood));
  const FactorCheck check = cholesky_with_check(Sigma, *p, root_eps, tiny, big);
  if (!check.passed) {
    *hood = check.hood;
    return;
  }
  const bool equal = *G < 0;
  if (equal) *G = -*G;  // only now: a failed check leaves G negative
  const int g = *G;
  const auto X = zor::matrix(x, *n, *p);
  const auto M = zor::matrix(mu, *p, g);
  const auto L = zor::matrix(static_cast<const double*>(Sigma), *p, *p);
  const auto Z = zor::matrix(z, *n, g + 1);
  const double noise = equal ? *Vinv : *Vinv * pro[g];
  common_terms(Triangle::lower, X, M, L, log_constant(L), equal ? nullptr : pro, Z, g, w);
  *hood = zor::ellipsoidal::common_log_likelihood<zor::Rows::normalised>(
      Z, g, true, noise, log_likelihood_start(equal, *n, g + 1));
  w[0] = check.range.smin;
  w[1] = check.range.smax;
}

// esvvv_: E-step, a covariance Sigma(.,.,k) (p by p by G) per component.
//   G: in-out; |G| is written back at entry, before any factorisation.
//   Sigma: slice k factored in place (lower triangle) as it is reached.
//   w (p): work only. z (n by G): out, conditional probabilities.
//   hood: in eps, used unchanged: a negative eps has a NaN square root and
//     disables the ratio test. Out the log-likelihood.
//   Components outer: column k of z receives component k's weighted terms
//   right after slice k has passed; a second pass sums, logs and scales the
//   rows.
//   Failure: hood = TINY, -TINY or BIG as eseee_, returned at the first
//   failing slice k: slices 1..k are factored and columns 1..k-1 of z hold
//   unnormalised terms.
//   Differs from esnvvv_: no noise column; a negative eps is not read as 0.
void esvvv_(const double* x, const double* mu, double* Sigma, const double* pro, const int* n,
            const int* p, int* G, double* w, double* z, double* hood) noexcept {
  const double tiny = zor::tiny_value();
  const double big = zor::big_value();
  const double root_eps = std::sqrt(*hood);  // NaN for eps < 0: the test never fails
  const bool equal = *G < 0;
  if (equal) *G = -*G;
  const int g = *G;
  const auto X = zor::matrix(x, *n, *p);
  const auto M = zor::matrix(mu, *p, g);
  const auto Z = zor::matrix(z, *n, g);
  const FactorCheck check = factor_and_fill_components(X, M, Sigma, root_eps, tiny, big,
                                                       equal ? nullptr : pro, Z, g, w);
  if (!check.passed) {
    *hood = check.hood;
    return;
  }
  double loglik = log_likelihood_start(equal, *n, g);
  for (int i = 0; i < *n; ++i) {
    const double total = row_total(Z, i, g, 0.0);
    loglik += std::log(total);
    zor::normalise_row(Z, i, g, total);
  }
  *hood = loglik;
}

// esnvvv_: E-step of vvv with a uniform noise component of density Vinv.
//   As esvvv_, with pro of length G+1 and z n by G+1; in the second pass
//   z(i,G+1) := Vinv pro(G+1) (Vinv when G < 0), which starts the row
//   total, and all G+1 entries are scaled.
//   Failure: as esvvv_; the noise column is then untouched.
//   Differs from esvvv_: the noise column; a negative eps counts as 0; with
//   equal proportions hood starts at -n log(G+1).
void esnvvv_(const double* x, const double* mu, double* Sigma, const double* pro, const int* n,
             const int* p, int* G, double* w, double* z, double* hood,
             const double* Vinv) noexcept {
  const double tiny = zor::tiny_value();
  const double big = zor::big_value();
  const double root_eps = std::sqrt(nonnegative_bound(*hood));
  const bool equal = *G < 0;
  if (equal) *G = -*G;
  const int g = *G;
  const auto X = zor::matrix(x, *n, *p);
  const auto M = zor::matrix(mu, *p, g);
  const auto Z = zor::matrix(z, *n, g + 1);
  const FactorCheck check = factor_and_fill_components(X, M, Sigma, root_eps, tiny, big,
                                                       equal ? nullptr : pro, Z, g, w);
  if (!check.passed) {
    *hood = check.hood;
    return;
  }
  const double noise = equal ? *Vinv : *Vinv * pro[g];
  double loglik = log_likelihood_start(equal, *n, g + 1);
  for (int i = 0; i < *n; ++i) {
    Z(i, g) = noise;
    const double total = row_total(Z, i, g, noise);
    loglik += std::log(total);
    zor::normalise_row(Z, i, g + 1, total);
  }
  *hood = loglik;
}
