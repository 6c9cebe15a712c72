#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "orientation/gram.h"
#include "testing.h"
#include "zor.h"

namespace {

using zor_test::kBig;
using zor_test::kTiny;
constexpr double kL2pi = 1.837877066409345;
constexpr double kSentinel = -777.0;

using Matrix = std::vector<double>;  // column-major

Matrix random_data(int n, int p, std::uint64_t seed) {
  zor_test::Random rng(seed);
  Matrix x(n * p);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < p; ++j) x[i + j * n] = 3 * j + (1 + j) * rng.normal() + (j ? 0.5 * x[i] : 0);
  }
  return x;
}

Matrix column_means(const Matrix& x, int n, int p) {
  Matrix mu(p, 0.0);
  for (int j = 0; j < p; ++j) {
    for (int i = 0; i < n; ++i) mu[j] += x[i + j * n];
    mu[j] /= n;
  }
  return mu;
}

// Maximum-likelihood covariance (divisor n), written as a double sum.
Matrix covariance(const Matrix& x, int n, int p) {
  const Matrix mu = column_means(x, n, p);
  Matrix S(p * p, 0.0);
  for (int a = 0; a < p; ++a) {
    for (int b = 0; b < p; ++b) {
      for (int i = 0; i < n; ++i) S[a + b * p] += (x[i + a * n] - mu[a]) * (x[i + b * n] - mu[b]);
      S[a + b * p] /= n;
    }
  }
  return S;
}

// Diagonal of the Cholesky factor of S (S = L L^T), by the textbook loops.
std::vector<double> cholesky_diagonal(const Matrix& S, int p) {
  Matrix L(p * p, 0.0);
  for (int j = 0; j < p; ++j) {
    double d = S[j + j * p];
    for (int k = 0; k < j; ++k) d -= L[j + k * p] * L[j + k * p];
    L[j + j * p] = std::sqrt(d);
    for (int i = j + 1; i < p; ++i) {
      double v = S[i + j * p];
      for (int k = 0; k < j; ++k) v -= L[i + k * p] * L[j + k * p];
      L[i + j * p] = v / L[j + j * p];
    }
  }
  std::vector<double> diag(p);
  for (int j = 0; j < p; ++j) diag[j] = L[j + j * p];
  return diag;
}

// Eigenvalues of a symmetric 3-by-3 matrix in decreasing order, by the
// trigonometric solution of its characteristic cubic.
std::vector<double> eigenvalues3(const Matrix& A) {
  const double p1 = A[3] * A[3] + A[6] * A[6] + A[7] * A[7];
  const double q = (A[0] + A[4] + A[8]) / 3;
  const double p2 = std::pow(A[0] - q, 2) + std::pow(A[4] - q, 2) + std::pow(A[8] - q, 2) + 2 * p1;
  const double pp = std::sqrt(p2 / 6);
  Matrix B(9);
  for (int k = 0; k < 9; ++k) B[k] = (A[k] - (k % 4 == 0 ? q : 0)) / pp;
  const double detB = B[0] * (B[4] * B[8] - B[7] * B[5]) - B[3] * (B[1] * B[8] - B[7] * B[2]) +
                      B[6] * (B[1] * B[5] - B[4] * B[2]);
  const double r = std::clamp(detB / 2, -1.0, 1.0);
  const double phi = std::acos(r) / 3;
  const double e1 = q + 2 * pp * std::cos(phi);
  const double e3 = q + 2 * pp * std::cos(phi + 2 * M_PI / 3);
  return {e1, 3 * q - e1 - e3, e3};
}

double max_abs(const Matrix& a) {
  double m = 0;
  for (double v : a) m = std::max(m, std::fabs(v));
  return m;
}

TEST(OneComponent, SphericalFit) {
  {  // the 2-by-1 data (0, 2)
    Matrix x = {0, 2};
    int n = 2, p = 1;
    double mu = 0, sigsq = 0, hood = 0;
    onexi_(x.data(), &n, &p, &mu, &sigsq, &hood);
    EXPECT_EQ(mu, 1.0);
    EXPECT_EQ(sigsq, 1.0);
    EXPECT_EQ(hood, -(1 + kL2pi));
    EXPECT_EQ(x, (Matrix{-1, 1}));
  }
  {  // general data against the direct formulas; 1e-13 relative: sums of 40 terms
    int n = 20, p = 2;
    Matrix x = random_data(n, p, 3);
    const Matrix mu_expected = column_means(x, n, p);
    double ss = 0;
    for (int j = 0; j < p; ++j)
      for (int i = 0; i < n; ++i) ss += std::pow(x[i + j * n] - mu_expected[j], 2);
    const double sig_expected = ss / (n * p);
    Matrix x0 = x, mu(p);
    double sigsq = 0, hood = 0;
    onexi_(x.data(), &n, &p, mu.data(), &sigsq, &hood);
    for (int j = 0; j < p; ++j) EXPECT_NEAR(mu[j], mu_expected[j], 1e-13 * std::fabs(mu_expected[j]));
    EXPECT_NEAR(sigsq, sig_expected, 1e-13 * sig_expected);
    const double hood_expected = -0.5 * n * p * (std::log(sig_expected) + 1 + kL2pi);
    EXPECT_NEAR(hood, hood_expected, 1e-13 * std::fabs(hood_expected));
    for (int j = 0; j < p; ++j)
      for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i + j * n], x0[i + j * n] - mu_expected[j], 1e-13);
  }
  {  // equal rows: zero variance, BIG
    Matrix x = {3, 3, 3, -1, -1, -1};
    int n = 3, p = 2;
    Matrix mu(2);
    double sigsq = -1, hood = 0;
    onexi_(x.data(), &n, &p, mu.data(), &sigsq, &hood);
    EXPECT_EQ(mu, (Matrix{3, -1}));
    EXPECT_EQ(sigsq, 0.0);
    EXPECT_EQ(hood, kBig);
  }
}

struct Unrestricted {
  Matrix x, mu, Sigma;
  double hood = kSentinel, rc = kSentinel;
};

// onexxx_ on x with `guard` sentinel entries after it, to see any write
// outside the n-by-p array.
Unrestricted fit_unrestricted(Matrix x, int n, int p, int guard = 8) {
  Unrestricted u{std::move(x), Matrix(p, kSentinel), Matrix(p * p, kSentinel)};
  u.x.resize(n * p + guard, kSentinel);
  onexxx_(u.x.data(), &n, &p, u.mu.data(), u.Sigma.data(), &u.hood, &u.rc);
  return u;
}

// Covariances are sums of n products formed by rotations instead of
// directly: 1e-12 relative to the largest entry.
TEST(OneComponent, UnrestrictedFit) {
  const int n = 25, p = 3;
  const Matrix x = random_data(n, p, 7);
  const Matrix S = covariance(x, n, p);
  const auto u = fit_unrestricted(x, n, p);
  const double scale = max_abs(S);
  for (int k = 0; k < p * p; ++k) EXPECT_NEAR(u.Sigma[k], S[k], 1e-12 * scale);
  for (int j = 0; j < p; ++j)
    for (int i = 0; i < p; ++i) EXPECT_EQ(u.x[i + j * n], u.Sigma[i + j * p]);  // block of x
  for (int k = n * p; k < n * p + 8; ++k) EXPECT_EQ(u.x[k], kSentinel);
  const auto mu = column_means(x, n, p);
  for (int j = 0; j < p; ++j) EXPECT_NEAR(u.mu[j], mu[j], 1e-13 * (1 + std::fabs(mu[j])));
  // |U_jj| of U^T U = Sigma are the Cholesky diagonal; log det = 2 sum log.
  const auto diag = cholesky_diagonal(S, p);
  double logdet = 0;
  for (double d : diag) logdet += 2 * std::log(d);
  const double hood = -0.5 * n * (p * (1 + kL2pi) + logdet);
  EXPECT_NEAR(u.hood, hood, 1e-12 * std::fabs(hood));
  const double r = *std::min_element(diag.begin(), diag.end()) /
                   (*std::max_element(diag.begin(), diag.end()) + 1);
  EXPECT_NEAR(u.rc, r * r, 1e-12 * r * r);
}

TEST(OneComponent, UnrestrictedFitSingularAndFewerRowsThanVariables) {
  {  // a constant variable (n a power of 2, so that its mean and centring are
     // exact): zero diagonal of the factor, BIG, Sigma still formed
    const int n = 8, p = 3;
    Matrix x = random_data(n, p, 9);
    for (int i = 0; i < n; ++i) x[i + 2 * n] = 4.0;
    const auto u = fit_unrestricted(x, n, p);
    EXPECT_EQ(u.hood, kBig);
    EXPECT_EQ(u.rc, 0.0);
    const Matrix S = covariance(x, n, p);
    for (int k = 0; k < p * p; ++k) EXPECT_NEAR(u.Sigma[k], S[k], 1e-12 * max_abs(S));
  }
  {  // n < p: the covariance (rank n - 1) in Sigma, nothing written past x
    const int n = 3, p = 5;
    const Matrix x = random_data(n, p, 13);
    const auto u = fit_unrestricted(x, n, p, 40);
    const Matrix S = covariance(x, n, p);
    for (int k = 0; k < p * p; ++k) EXPECT_NEAR(u.Sigma[k], S[k], 1e-12 * max_abs(S));
    for (int k = n * p; k < n * p + 40; ++k) EXPECT_EQ(u.x[k], kSentinel);
    EXPECT_EQ(u.hood, kBig);  // the factor's last rows are exactly zero
  }
}

struct Decomposed {
  Matrix x, shape, mu, O;
  double hood = kSentinel, rc = kSentinel;
};

Decomposed fit_decomposed(Matrix x, int n, int p, int lwork = 64, int guard = 8) {
  Decomposed d{std::move(x), Matrix(p, kSentinel), Matrix(p, kSentinel), Matrix(p * p, kSentinel)};
  d.x.resize(n * p + guard, kSentinel);
  Matrix w(std::max(lwork, 1));
  onexev_(d.x.data(), &n, &p, d.shape.data(), w.data(), &lwork, d.mu.data(), d.O.data(), &d.hood,
          &d.rc);
  return d;
}

// Results of a singular value decomposition: 1e-11 relative.
TEST(OneComponent, VolumeShapeOrientationFit) {
  const int n = 30, p = 3;
  const Matrix x = random_data(n, p, 17);
  const Matrix S = covariance(x, n, p);
  const auto d = fit_decomposed(x, n, p);
  for (int k = 0; k < p * p; ++k) EXPECT_NEAR(d.O[k], S[k], 1e-11 * max_abs(S));
  for (int j = 0; j < p; ++j)
    for (int i = 0; i < p; ++i) EXPECT_EQ(d.x[i + j * n], d.O[i + j * p]);
  const auto e = eigenvalues3(S);  // of the covariance; the scatter's are n times these
  const double lambda = std::cbrt(e[0] * e[1] * e[2]);
  for (int j = 0; j < p; ++j) EXPECT_NEAR(d.shape[j], std::sqrt(e[j] / lambda), 1e-11);
  EXPECT_NEAR(d.shape[0] * d.shape[1] * d.shape[2], 1.0, 1e-12);  // square roots: product 1
  const double hood = -(std::log(lambda) + 1 + kL2pi) * p * n * 0.5;
  EXPECT_NEAR(d.hood, hood, 1e-11 * std::fabs(hood));
  EXPECT_NEAR(d.rc, n * e[2] / (n * e[0] + 1), 1e-11 * d.rc);
}

TEST(OneComponent, VolumeShapeOrientationEdgeCases) {
  {  // one variable: shape 1, O the variance
    const Matrix x = {1, 2, 4, 7};
    const auto d = fit_decomposed(x, 4, 1);
    EXPECT_NEAR(d.shape[0], 1.0, 1e-15);
    EXPECT_NEAR(d.O[0], 5.25, 1e-14);  // deviations -2.5, -1.5, 0.5, 3.5
  }
  {  // equal rows: zero eigenvalues, BIG; shape holds the squared singular
     // values, O the right singular vectors
    const Matrix x = {2, 2, 2, 5, 5, 5, -1, -1, -1};
    const auto d = fit_decomposed(x, 3, 3);
    EXPECT_EQ(d.hood, kBig);
    EXPECT_EQ(d.rc, 0.0);
    EXPECT_EQ(d.shape, Matrix(3, 0.0));
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) {
        double dot = 0;
        for (int k = 0; k < 3; ++k) dot += d.O[a + k * 3] * d.O[b + k * 3];
        EXPECT_NEAR(dot, a == b ? 1.0 : 0.0, 1e-15);
      }
  }
  {  // a workspace below dgesvd's minimum: illegal argument, -TINY, rc untouched
    const auto d = fit_decomposed(random_data(10, 3, 2), 10, 3, 2);
    EXPECT_EQ(d.hood, -kTiny);
    EXPECT_EQ(d.rc, kSentinel);
  }
  {  // n < p: the factor has zero rows, so the smallest eigenvalue is 0: BIG,
     // and nothing written past x
    const int n = 4, p = 6;
    const auto d = fit_decomposed(random_data(n, p, 23), n, p, 64, 60);
    EXPECT_EQ(d.hood, kBig);
    EXPECT_EQ(d.rc, 0.0);
    for (int k = n * p; k < n * p + 60; ++k) EXPECT_EQ(d.x[k], kSentinel);
  }
}

// The in-place Gram matrix that forms the covariance when x cannot hold it:
// against A^T A summed directly; BLAS may order the sums its own way: 1e-13
// relative to the largest entry.
TEST(OneComponent, GramMatrixInPlace) {
  const int m = 5;
  Matrix A = random_data(m, m, 29), scratch(m, kSentinel);
  Matrix expected(m * m, 0.0);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j)
      for (int l = 0; l < m; ++l) expected[i + j * m] += A[l + i * m] * A[l + j * m];
  zor::gram_in_place(zor::matrix(A.data(), m, m), scratch.data());
  for (int k = 0; k < m * m; ++k) EXPECT_NEAR(A[k], expected[k], 1e-13 * max_abs(expected));
}

}  // namespace
