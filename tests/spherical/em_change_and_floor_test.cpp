// Spherical EM and the single-component fits on inputs the other tests leave
// out: the relative change after the first E-step (previous log-likelihood
// BIG/2; with equal proportions the log-likelihood without -n log G), the
// floor mode of the noise EM routines when the floor binds, and a workspace
// length that asks LAPACK for a workspace query instead of a decomposition.
// Expected values are written out from the formulas of the models.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/calls.h"
#include "testing.h"
#include "zor.h"

namespace {

using zor_test::kBig;
using zor_test::kTiny;

constexpr double kL2pi = 1.837877066409345;  // the stored log(2 pi)
constexpr double kSentinel = -777.0;

enum class Model { ei, vi, nei, nvi };
bool noisy(Model m) { return m == Model::nei || m == Model::nvi; }

struct EmOut {
  std::vector<double> z;
  int G;
  double eps, tol;
  int maxi;
};

EmOut run_em(Model m, int n, int p, const std::vector<double>& x, std::vector<double> z, int G,
             double eps, double tol, int maxi, double Vinv) {
  auto run = [&](auto c) {
    c.x.assign(x), c.z.assign(z);
    c.eps = eps, c.tol = tol, c.maxi = maxi, c.Vinv = Vinv;
    c.run();
    return EmOut{c.z.vec(), c.G, c.eps, c.tol, c.maxi};
  };
  switch (m) {
    case Model::ei: return run(calls::meei(n, p, G));
    case Model::vi: return run(calls::mevi(n, p, G));
    case Model::nei: return run(calls::menei(n, p, G));
    default: return run(calls::menvi(n, p, G));
  }
}

// One M-step and the log-likelihood of the following E-step, from the
// definitions: the sum over rows of log(noise term + sum_k [pro_k] t(i,k)),
// without the constant -n log G of equal proportions. Also the variance
// measure the EM routine returns in eps (the smallest variance for vi).
struct FirstIteration {
  double loglik;
  double measure;
};

FirstIteration first_iteration(Model m, int n, int p, const std::vector<double>& x,
                               const std::vector<double>& z, int g, bool equal, double Vinv) {
  auto X = [&](int i, int j) { return x[i + static_cast<size_t>(n) * j]; };
  auto Z = [&](int i, int k) { return z[i + static_cast<size_t>(n) * k]; };
  std::vector<double> s(g, 0.0), mu(static_cast<size_t>(p) * g, 0.0), W(g, 0.0),
      dist(static_cast<size_t>(n) * g);
  for (int k = 0; k < g; ++k) {
    for (int i = 0; i < n; ++i) s[k] += Z(i, k);
    for (int j = 0; j < p; ++j) {
      for (int i = 0; i < n; ++i) mu[j + p * k] += Z(i, k) * X(i, j);
      mu[j + p * k] /= s[k];
    }
    for (int i = 0; i < n; ++i) {
      double d = 0;
      for (int j = 0; j < p; ++j) d += (X(i, j) - mu[j + p * k]) * (X(i, j) - mu[j + p * k]);
      dist[i + n * k] = d;
      W[k] += Z(i, k) * d;
    }
  }
  double Wsum = 0, S = 0;
  for (int k = 0; k < g; ++k) Wsum += W[k], S += s[k];
  std::vector<double> v(g);
  for (int k = 0; k < g; ++k) {
    switch (m) {
      case Model::ei: v[k] = Wsum / (n * p); break;
      case Model::nei: v[k] = Wsum / (p * S); break;
      default: v[k] = W[k] / s[k] / p; break;
    }
  }
  double noise = 0;
  if (noisy(m)) {
    double col = 0;
    for (int i = 0; i < n; ++i) col += Z(i, g);
    noise = equal ? Vinv : col / n * Vinv;
  }
  double L = 0;
  for (int i = 0; i < n; ++i) {
    double total = noise;
    for (int k = 0; k < g; ++k) {
      const double t = std::exp(-0.5 * (dist[i + n * k] / v[k] + p * (std::log(v[k]) + kL2pi)));
      total += equal ? t : t * s[k] / n;
    }
    L += std::log(total);
  }
  double smallest = v[0];
  for (double e : v) smallest = std::fmin(smallest, e);
  return {L, smallest};
}

// Five observations in the plane, two components and a noise column; rows
// of z sum to 1.
const int kN = 5, kP = 2;
const std::vector<double> kX = {0.0, 1.0, 4.0, 5.0, 2.0, 0.5, -1.0, 3.0, 4.5, 1.5};
const std::vector<double> kZ = {0.7, 0.6, 0.1, 0.2, 0.4,   // component 1
                                0.2, 0.3, 0.8, 0.6, 0.4,   // component 2
                                0.1, 0.1, 0.1, 0.2, 0.2};  // noise
const double kVinv = 0.02;

// After the first E-step the previous log-likelihood is still BIG/2, so
// err = |BIG/2 - L| / (1 + |L|) = (BIG/2) / (1 + |L|) exactly up to the
// rounding of L (|L| << ulp(BIG/2)): err measures |L| itself. With equal
// proportions L is the plain sum of log row totals, without -n log G (here
// -5 log 2 or -5 log 3, a third of |L|). L from a direct formula: 1e-12.
TEST(SphericalEmAudit, FirstChangeIsMeasuredFromHalfBigOnTheLikelihoodWithoutTheEqualConstant) {
  for (const Model m : {Model::ei, Model::vi, Model::nei, Model::nvi}) {
    for (const bool equal : {false, true}) {
      SCOPED_TRACE(testing::Message() << "model " << static_cast<int>(m) << " equal " << equal);
      const std::vector<double> z0(kZ.begin(), kZ.begin() + kN * (noisy(m) ? 3 : 2));
      const auto o = run_em(m, kN, kP, kX, z0, equal ? -2 : 2, 1e-12, 1e-3, 1, kVinv);
      const auto r = first_iteration(m, kN, kP, kX, z0, 2, equal, kVinv);
      EXPECT_EQ(o.G, 2);
      EXPECT_EQ(o.maxi, 1);
      const double expected = (kBig / 2) / (1 + std::fabs(r.loglik));
      EXPECT_NEAR(o.tol, expected, 1e-12 * expected);
      EXPECT_NEAR(o.eps, r.measure, 1e-12 * r.measure);
    }
  }
}

// Floor mode of the noise EM routines where the floor binds: four points at
// two locations, each its own component, so every variance estimate is 0;
// eps = -3 is written back as 3 and the densities use variance 3. menei_
// floors the estimate itself and returns the floored value; menvi_ floors
// only inside the densities and returns the smallest unfloored estimate.
// The E-step: pro_k = 1/2, noise term mean(z0(., 3)) Vinv = 0.2 * 0.1.
TEST(SphericalEmAudit, NoiseFloorModesReturnTheFlooredOrTheEstimatedVariance) {
  const std::vector<double> x = {0, 0, 5, 5};
  const std::vector<double> z0 = {1, 1, 0, 0, 0, 0, 1, 1, 0.2, 0.2, 0.2, 0.2};
  const double Vinv = 0.1;
  struct Case {
    Model model;
    double eps_out;
  };
  for (const Case c : {Case{Model::nei, 3.0}, Case{Model::nvi, 0.0}}) {
    SCOPED_TRACE(static_cast<int>(c.model));
    const auto o = run_em(c.model, 4, 1, x, z0, 2, -3.0, 0.0, 1, Vinv);
    EXPECT_EQ(o.maxi, 1);
    EXPECT_EQ(o.eps, c.eps_out);
    const double c3 = std::log(3.0) + kL2pi;
    const double own = 0.5 * std::exp(-0.5 * c3);
    const double far = 0.5 * std::exp(-0.5 * (25.0 / 3 + c3));
    const double noise = 0.2 * Vinv;
    const double total = own + far + noise;
    for (int i = 0; i < 4; ++i) {
      const bool first = i < 2;
      // Sums of three terms and one division: 1e-15.
      EXPECT_NEAR(o.z[i], (first ? own : far) / total, 1e-15) << i;
      EXPECT_NEAR(o.z[i + 4], (first ? far : own) / total, 1e-15) << i;
      EXPECT_NEAR(o.z[i + 8], noise / total, 1e-15) << i;
    }
  }
}

// A workspace length of -1 makes dgesvd answer a workspace query: it
// returns INFO = 0 without computing singular values or vectors. Going on
// from there reads the caller's entries of shape as singular values and O
// (still the triangular factor) as the right singular vectors, and reports
// a log-likelihood of data that was never decomposed. A length that cannot
// hold a decomposition must fail like any other too short a workspace:
// hood = -TINY (an illegal argument), rc not written.
TEST(OneComponentAudit, VolumeShapeOrientationFitRejectsAWorkspaceQueryLength) {
  int n = 5, p = 2, lwork = -1;
  std::vector<double> x = {0, 1, 3, 4, 7, 2, 0, 1, 5, 3};
  std::vector<double> shape = {4.0, 1.0}, w(64, 0.0), mu(2), O(4);
  double hood = kSentinel, rc = kSentinel;
  onexev_(x.data(), &n, &p, shape.data(), w.data(), &lwork, mu.data(), O.data(), &hood, &rc);
  EXPECT_EQ(hood, -kTiny);
  EXPECT_EQ(rc, kSentinel);
}

}  // namespace
