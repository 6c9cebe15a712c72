// EM of the diagonal models: a non-decreasing log-likelihood, the EM frame's
// write-backs, and the degeneracy stop and floor.
#include <gtest/gtest.h>

#include <cmath>

#include "diagonal/reference.h"

namespace {

using namespace zor_test;

constexpr double kVinv = 0.002;

template <class C>
void start(C& c, const Sample& s, const Vec& z) {
  for (size_t e = 0; e < s.x.size(); ++e) c.x[e] = s.x[e];
  for (size_t e = 0; e < z.size(); ++e) c.z[e] = z[e];
  c.Vinv = kVinv;
  c.tol[0] = 0.0;  // run to the limit
}

template <class T>
class DiagonalEmTest : public ::testing::Test {};
using Ems = ::testing::Types<calls::meeei, calls::mevei, calls::meevi, calls::mevvi,
                             calls::meneei, calls::menvei, calls::menevi, calls::menvvi>;
TYPED_TEST_SUITE(DiagonalEmTest, Ems);

// The log-likelihood after k iterations, computed in the test from the
// returned parameters of the last M-step, never falls as k grows.
TYPED_TEST(DiagonalEmTest, LogLikelihoodNeverFalls) {
  const int n = 80, p = 3, g = 3;
  const bool noise = TypeParam::noise;
  const Sample s = sample(n, p, g, 17);
  const Vec z = probabilities(n, g, noise ? 0.1 : 0.0, 19);
  double previous = -INFINITY;
  for (int iterations = 1; iterations <= 12; ++iterations) {
    TypeParam c(n, p, g);
    start(c, s, z);
    c.maxi[0] = iterations;
    c.run();
    ASSERT_LE(c.maxi[0], iterations);
    Vec mu(c.mu.data(), c.mu.data() + p * g), v(c.sigsq.data(), c.sigsq.data() + p * g);
    Vec pro(c.pro.data(), c.pro.data() + g + noise);
    const double L = log_likelihood(s, mu, v, pro, g, noise, kVinv);
    EXPECT_GE(L, previous - 1e-9 * std::fabs(L)) << "iteration " << iterations;
    previous = L;
    if (c.maxi[0] < iterations) break;  // converged to err = 0
  }
}

// maxi < 1 writes nothing; eps > 0 above the smallest variance stops in the
// first M-step with z kept, tol clamped, maxi 1 and eps the variance;
// eps <= 0 floors, is written back as -eps and never stops.
TYPED_TEST(DiagonalEmTest, FrameAndDegeneracy) {
  const int n = 30, p = 2, g = 2;
  const bool noise = TypeParam::noise;
  const Sample s = sample(n, p, g, 23);
  const Vec z = probabilities(n, g, noise ? 0.1 : 0.0, 29);
  {
    TypeParam c(n, p, -g);
    start(c, s, z);
    c.maxi[0] = 0, c.eps = 5.0, c.tol[0] = -1.0;
    c.run();
    EXPECT_EQ(c.G, -g);
    EXPECT_EQ(c.eps, 5.0);
    EXPECT_EQ(c.tol[0], -1.0);
    for (size_t e = 0; e < z.size(); ++e) EXPECT_EQ(c.z[e], z[e]);
  }
  {
    TypeParam c(n, p, -g);
    start(c, s, z);
    c.eps = 1e6, c.tol[0] = -1.0;
    c.run();
    EXPECT_EQ(c.G, g);
    EXPECT_EQ(c.maxi[0], 1);
    EXPECT_EQ(c.tol[0], 0.0);
    double smallest = kBig;
    for (int e = 0; e < p * g; ++e) smallest = std::min(smallest, c.sigsq[e]);
    EXPECT_EQ(c.eps, smallest);
    for (size_t e = 0; e < z.size(); ++e) EXPECT_EQ(c.z[e], z[e]);
  }
  {
    TypeParam c(n, p, g);
    start(c, s, z);
    c.eps = -1e6, c.maxi[0] = 4;  // every density at variance 1e6: a flat fit
    c.run();
    double smallest = kBig;
    for (int e = 0; e < p * g; ++e) smallest = std::min(smallest, c.sigsq[e]);
    EXPECT_EQ(c.eps, smallest);
    EXPECT_LT(c.eps, 1e6);
    for (int i = 0; i < n; ++i) {
      double total = 0;
      for (int k = 0; k < g + noise; ++k) total += c.z[i + k * n];
      EXPECT_NEAR(total, 1.0, 1e-14);
    }
  }
}

// A converged fit is a fixed point: its M-step reproduces the parameters
// returned with the probabilities. vei reports its inner passes.
TYPED_TEST(DiagonalEmTest, ConvergesToFixedPoint) {
  const int n = 90, p = 3, g = 3;
  const bool noise = TypeParam::noise;
  const Sample s = sample(n, p, g, 31);
  const Vec z = probabilities(n, g, noise ? 0.05 : 0.0, 37);
  TypeParam c(n, p, g);
  start(c, s, z);
  c.tol[0] = 1e-12, c.maxi[0] = 500;
  c.run();
  EXPECT_LT(c.maxi[0], 500);
  EXPECT_LE(c.tol[0], 1e-12);
  if (TypeParam::model == Diagonal::vei) {
    EXPECT_GE(c.maxi[1], 1);
    EXPECT_LE(c.tol[1], 1e-10);
  }
  Fit f = fit(TypeParam::model == Diagonal::vei ? Diagonal::vvi : TypeParam::model, s,
              Vec(c.z.data(), c.z.data() + c.z.size()), g, noise);
  for (int e = 0; e < p * g; ++e) EXPECT_NEAR(c.mu[e], f.mu[e], 1e-4);
  if (TypeParam::model != Diagonal::vei) {
    for (int e = 0; e < p * g; ++e) EXPECT_NEAR(c.sigsq[e], f.sigsq[e], 1e-4 * f.sigsq[e]);
  }
}

}  // namespace
