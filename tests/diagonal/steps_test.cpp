// E-steps and M-steps of the diagonal models against the densities and the
// weighted variances written out in the test.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "diagonal/reference.h"

namespace {

using namespace zor_test;

constexpr double kVinv = 0.002;

template <class C>
void fill_data(C& c, const Sample& s) {
  for (size_t e = 0; e < s.x.size(); ++e) c.x[e] = s.x[e];
  c.Vinv = kVinv;
}

template <class T>
class DiagonalEstepTest : public ::testing::Test {};
using Esteps = ::testing::Types<calls::eseei, calls::esvei, calls::esevi, calls::esvvi,
                                calls::esneei, calls::esnvei, calls::esnevi, calls::esnvvi>;
TYPED_TEST_SUITE(DiagonalEstepTest, Esteps);

// Probabilities and log-likelihood from products of univariate normal
// densities, with estimated and with equal proportions.
TYPED_TEST(DiagonalEstepTest, MatchesProductOfUnivariateDensities) {
  const int n = 37, p = 3, g = 2;
  const Sample s = sample(n, p, g, 7);
  const bool noise = TypeParam::noise;
  const Vec mu = {0.5, -0.2, 1.0, 3.0, -3.5, 4.0};
  Vec v = {1.0, 0.4, 2.0, 0.7, 1.5, 0.3};
  if (TypeParam::model == Diagonal::eei) v = {1.0, 0.4, 2.0, 1.0, 0.4, 2.0};
  for (int G : {g, -g}) {
    TypeParam c(n, p, G);
    fill_data(c, s);
    Vec pro = noise ? Vec{0.5, 0.3, 0.2} : Vec{0.6, 0.4};
    for (size_t e = 0; e < mu.size(); ++e) c.mu[e] = mu[e], c.sigsq[e] = v[e];
    for (size_t e = 0; e < pro.size(); ++e) c.pro[e] = pro[e];
    c.hood = 0.1;  // a floor below every variance
    c.run();
    if (G < 0) pro.assign(g + noise, 1.0 / (g + noise));
    EXPECT_EQ(c.G, g);
    const double L = log_likelihood(s, mu, v, pro, g, noise, kVinv);
    EXPECT_NEAR(c.hood, L, 1e-11 * std::fabs(L));
    for (int i = 0; i < n; ++i) {
      double total = noise ? pro[g] * kVinv : 0.0;
      for (int k = 0; k < g; ++k) total += pro[k] * density(s, i, mu, v, k);
      for (int k = 0; k < g; ++k)
        EXPECT_NEAR(c.z[i + k * n], pro[k] * density(s, i, mu, v, k) / total, 1e-13);
      if (noise) {
        EXPECT_NEAR(c.z[i + g * n], pro[g] * kVinv / total, 1e-13);
      }
    }
  }
}

// A variance at or below the floor fails with BIG and leaves z as it was;
// G is made positive first; a NaN variance does not fail; a negative floor
// counts as 0, so a zero variance fails.
TYPED_TEST(DiagonalEstepTest, FloorFailureLeavesZ) {
  const int n = 5, p = 2, g = 2;
  const Sample s = sample(n, p, g, 3);
  struct Case {
    double variance, floor;
    bool fails;
  } cases[] = {{0.5, 0.5, true}, {0.5, 0.49, false}, {0.0, -1.0, true},
               {std::numeric_limits<double>::quiet_NaN(), 0.5, false}};
  for (const Case& k : cases) {
    TypeParam c(n, p, -g);
    fill_data(c, s);
    for (int e = 0; e < p * g; ++e) c.sigsq[e] = 1.0;
    c.sigsq[p * g - 1] = k.variance;
    if (TypeParam::model == Diagonal::eei) c.sigsq[p - 1] = k.variance;
    for (calls::Index e = 0; e < c.z.size(); ++e) c.z[e] = -7.0;
    c.hood = k.floor;
    c.run();
    EXPECT_EQ(c.G, g);
    if (k.fails) {
      EXPECT_EQ(c.hood, kBig);
      for (calls::Index e = 0; e < c.z.size(); ++e) EXPECT_EQ(c.z[e], -7.0);
    } else {
      EXPECT_NE(c.hood, kBig);
    }
  }
}

template <class T>
class DiagonalMstepTest : public ::testing::Test {};
using Msteps = ::testing::Types<calls::mseei, calls::msvei, calls::msevi, calls::msvvi,
                                calls::msneei, calls::msnvei, calls::msnevi, calls::msnvvi>;
TYPED_TEST_SUITE(DiagonalMstepTest, Msteps);

// vei's variances satisfy the likelihood equations: lambda_k = tr(W_k
// A^-1) / (p s_k) and A proportional to sum_k W_k / lambda_k, det A = 1.
void expect_vei_stationary(const calls::DiagonalMstep<Diagonal::vei, false>* unused,
                           const Vec& sigsq, const Fit& f, int p, int g) {
  (void)unused;
  Vec A(p), lambda(g);
  for (int k = 0; k < g; ++k) {
    double logdet = 0;
    for (int j = 0; j < p; ++j) logdet += std::log(sigsq[j + k * p]);
    lambda[k] = std::exp(logdet / p);
  }
  for (int j = 0; j < p; ++j) A[j] = sigsq[j] / lambda[0];
  for (int k = 0; k < g; ++k) {
    double trace = 0;
    for (int j = 0; j < p; ++j) {
      EXPECT_NEAR(sigsq[j + k * p] / lambda[k], A[j], 1e-12);  // one shape
      trace += f.W[j + k * p] / A[j];
    }
    EXPECT_NEAR(lambda[k], trace / (p * f.s[k]), 1e-9 * lambda[k]);
  }
  Vec B(p, 0.0);
  double logdet = 0;
  for (int j = 0; j < p; ++j) {
    for (int k = 0; k < g; ++k) B[j] += f.W[j + k * p] / lambda[k];
    logdet += std::log(B[j]);
  }
  for (int j = 0; j < p; ++j) EXPECT_NEAR(A[j], B[j] / std::exp(logdet / p), 1e-9);
}

// Means, variances, proportions, weighted terms in z and the log-likelihood
// against the closed forms; vei against its likelihood equations.
TYPED_TEST(DiagonalMstepTest, MatchesWeightedVariances) {
  const int n = 60, p = 4, g = 3;
  const bool noise = TypeParam::noise;
  const Sample s = sample(n, p, g, 11);
  const Vec z = probabilities(n, g, noise ? 0.1 : 0.0, 5);
  for (int G : {g, -g}) {
    TypeParam c(n, p, G);
    fill_data(c, s);
    for (size_t e = 0; e < z.size(); ++e) c.z[e] = z[e];
    c.hood = 0.0;
    if constexpr (TypeParam::model == Diagonal::vei) c.tol = 0.0, c.maxi = 500;  // to the fixed point
    c.run();
    ASSERT_EQ(c.G, g);
    ASSERT_NE(c.hood, kBig);
    Fit f = fit(TypeParam::model, s, z, g, noise);
    for (int e = 0; e < p * g; ++e) EXPECT_NEAR(c.mu[e], f.mu[e], 1e-12);
    for (int k = 0; k < g + noise; ++k) EXPECT_NEAR(c.pro[k], f.pro[k], 1e-14);
    Vec sigsq(c.sigsq.data(), c.sigsq.data() + p * g);
    if (TypeParam::model == Diagonal::vei) {
      expect_vei_stationary(nullptr, sigsq, f, p, g);
      EXPECT_GT(c.maxi, 0);
      EXPECT_LE(c.tol, 1e-15);
      for (int k = 0; k < g; ++k)
        for (int j = 0; j < p; ++j)
          EXPECT_DOUBLE_EQ(sigsq[j + k * p], c.scale[k] * c.shape[j]);
    } else {
      for (int e = 0; e < p * g; ++e) EXPECT_NEAR(sigsq[e], f.sigsq[e], 1e-12 * f.sigsq[e]);
    }
    Vec pro = f.pro;
    if (G < 0) pro.assign(g + noise, 1.0 / (g + noise));
    const double L = log_likelihood(s, f.mu, sigsq, pro, g, noise, kVinv);
    EXPECT_NEAR(c.hood, L, 1e-11 * std::fabs(L));
    const double w = G < 0 ? 1.0 : 0.0;  // equal proportions: unweighted terms
    for (int i = 0; i < n; i += 7) {
      for (int k = 0; k < g; ++k) {
        const double t = (G < 0 ? w : f.pro[k]) * density(s, i, f.mu, sigsq, k);
        EXPECT_NEAR(c.z[i + k * n], t, 1e-12 * t);
      }
      if (noise) {
        EXPECT_DOUBLE_EQ(c.z[i + g * n], kVinv * (G < 0 ? 1.0 : f.pro[g]));
      }
    }
  }
}

// eps >= 0 fails at the smallest variance (equality too) with z unchanged
// and the parameters written; eps < 0 floors the densities only.
TYPED_TEST(DiagonalMstepTest, DegeneracyModes) {
  const int n = 30, p = 2, g = 2;
  const bool noise = TypeParam::noise;
  Sample s = sample(n, p, g, 21);
  for (int i = 0; i < n; i += 2) s.x[i + n] = 1.25;  // variable 2 constant in group 1
  const Vec z = [&] {  // hard labels: zero scatter for (2, group 1)
    Vec h(static_cast<size_t>(n) * (g + noise), 0.0);
    for (int i = 0; i < n; ++i) h[i + (i % g) * n] = 1.0;
    return h;
  }();
  TypeParam probe(n, p, g);
  fill_data(probe, s);
  for (size_t e = 0; e < z.size(); ++e) probe.z[e] = z[e];
  probe.hood = -1e-300;
  probe.run();
  double smallest = kBig;
  for (int e = 0; e < p * g; ++e) smallest = std::min(smallest, probe.sigsq[e]);
  ASSERT_NE(probe.hood, kBig);
  for (double eps : {smallest, smallest + 0.01, 0.0}) {
    TypeParam c(n, p, g);
    fill_data(c, s);
    for (size_t e = 0; e < z.size(); ++e) c.z[e] = z[e];
    if (noise) c.pro[g] = -7.0;
    c.hood = eps;
    c.run();
    if (eps == 0.0 && smallest > 0.0) {
      EXPECT_NE(c.hood, kBig);
      continue;
    }
    EXPECT_EQ(c.hood, kBig);
    for (size_t e = 0; e < z.size(); ++e) EXPECT_EQ(c.z[e], z[e]);
    for (int e = 0; e < p * g; ++e) EXPECT_EQ(c.sigsq[e], probe.sigsq[e]);
    if (noise) {
      EXPECT_EQ(c.pro[g], -7.0);
    }
  }
  // The floored densities: the log-likelihood under max(sigsq, 0.5).
  TypeParam c(n, p, g);
  fill_data(c, s);
  for (size_t e = 0; e < z.size(); ++e) c.z[e] = z[e];
  c.hood = -0.5;
  c.run();
  Vec used(p * g);
  for (int e = 0; e < p * g; ++e) {
    EXPECT_EQ(c.sigsq[e], probe.sigsq[e]);  // returned unfloored
    used[e] = std::max(c.sigsq[e], 0.5);
  }
  Vec mu(c.mu.data(), c.mu.data() + p * g), pro(c.pro.data(), c.pro.data() + g + noise);
  const double L = log_likelihood(s, mu, used, pro, g, noise, kVinv);
  EXPECT_NEAR(c.hood, L, 1e-11 * std::fabs(L));
}

}  // namespace
